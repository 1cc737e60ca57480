; obj_bench's Create: no frame counted yet.
;   frames = -1; t0 = 0;
    push.i.e -1
    conv.i.v
    pop.v.v self.frames
    push.i.e 0
    conv.i.v
    pop.v.v self.t0
    exit.i
