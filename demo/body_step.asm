; obj_body's Step, inherited by obj_mover: it counts its steps and wraps
; round the room's right edge (the motion pass moves it by hspeed).
;   steps += 1;
    push.v self.steps
    push.i.e 1
    add.i.v
    pop.v.v self.steps
;   if (x >= room_width) x -= room_width;
    push.v self.x
    push.v builtin.room_width
    set.v.v ge
    bf done
    push.v self.x
    push.v builtin.room_width
    sub.v.v
    pop.v.v self.x
  done:
    exit.i
