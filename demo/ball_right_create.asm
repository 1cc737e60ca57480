; obj_ball_right's Create: rolls left at 2 pixels a step.
;   hspeed = -2;
    push.i.e -2
    conv.i.v
    pop.v.v self.hspeed
    exit.i
