; obj_ball_left's Create: rolls right at 2 pixels a step.
;   hspeed = 2;
    push.i.e 2
    conv.i.v
    pop.v.v self.hspeed
    exit.i
