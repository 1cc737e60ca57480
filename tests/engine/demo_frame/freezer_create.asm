; obj_freezer's Create:
;   steps = 0;
    push.i.e 0
    conv.i.v
    pop.v.v self.steps
    exit.i
