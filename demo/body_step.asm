; obj_body's Step, inherited by obj_mover: it counts its steps (the motion
; pass then moves it by hspeed and vspeed).
;   steps += 1;
    push.v self.steps
    push.i.e 1
    add.i.v
    pop.v.v self.steps
    exit.i
