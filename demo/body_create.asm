; obj_body's Create (obj_mover runs it too, through event_inherited):
;   hspeed = 2; steps = 0;
    push.i.e 2
    conv.i.v
    pop.v.v self.hspeed
    push.i.e 0
    conv.i.v
    pop.v.v self.steps
    exit.i
