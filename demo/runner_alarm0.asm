; obj_runner's Alarm 0, half a second after it reached a corner: on to the
; next corner of its round, clockwise.
;   if (tx == 600) { if (ty == 40) ty = 440; else tx = 40; }
;   else           { if (ty == 440) ty = 40; else tx = 600; }
;   move_towards_point(tx, ty, 3);
    push.v self.tx
    push.i 600
    set.i.v eq
    bf left_side
    push.v self.ty
    push.i.e 40
    set.i.v eq
    bf to_bottom_left
    push.i 440
    conv.i.v
    pop.v.v self.ty
    b go
  to_bottom_left:
    push.i.e 40
    conv.i.v
    pop.v.v self.tx
    b go
  left_side:
    push.v self.ty
    push.i 440
    set.i.v eq
    bf to_top_right
    push.i.e 40
    conv.i.v
    pop.v.v self.ty
    b go
  to_top_right:
    push.i 600
    conv.i.v
    pop.v.v self.tx
  go:
    push.i.e 3
    conv.i.v
    push.v self.ty
    push.v self.tx
    call.i move_towards_point 3
    popz.v
    exit.i
