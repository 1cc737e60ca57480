; obj_runner's Create: heads for its first corner, the top-right one of its
; round (40,40) - (600,40) - (600,440) - (40,440), at 3 pixels a step.
;   tx = 600; ty = 40;
;   move_towards_point(tx, ty, 3);
    push.i 600
    conv.i.v
    pop.v.v self.tx
    push.i.e 40
    conv.i.v
    pop.v.v self.ty
    push.i.e 3
    conv.i.v
    push.v self.ty
    push.v self.tx
    call.i move_towards_point 3
    popz.v
    exit.i
