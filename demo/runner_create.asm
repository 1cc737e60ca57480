; obj_runner's Create: its round of corners is (40,40) - (600,40) -
; (600,440) - (40,440), at 3 pixels a step. It starts as if it had just
; reached the top-left corner: its Alarm 0 sends it to the next one,
; (600,40).
;   tx = 40; ty = 40;
;   event_perform(ev_alarm, 0);
    push.i.e 40
    conv.i.v
    pop.v.v self.tx
    push.i.e 40
    conv.i.v
    pop.v.v self.ty
    push.i.e 0
    conv.i.v
    push.i.e 2
    conv.i.v
    call.i event_perform 2
    popz.v
    exit.i
