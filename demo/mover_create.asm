; obj_mover's Create: its parent's Create first, then a faster diagonal
; speed of its own.
;   event_inherited(); hspeed = 6; vspeed = 1;
    call.i event_inherited 0
    popz.v
    push.i.e 6
    conv.i.v
    pop.v.v self.hspeed
    push.i.e 1
    conv.i.v
    pop.v.v self.vspeed
    exit.i
