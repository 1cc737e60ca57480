; obj_player's Create: its step (the pixels it moves a step for each arrow
; key or d-pad button held); the debug overlay's "Player" view is made by
; its Step once the overlay is shown (making a view would show it).
;   step = 4; shown_step = step; view_made = false;
    push.i.e 4
    conv.i.v
    pop.v.v self.step
    push.v self.step
    pop.v.v self.shown_step
    push.i.e 0
    conv.i.v
    pop.v.v self.view_made
    exit.i
