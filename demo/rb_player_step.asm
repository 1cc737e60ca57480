; obj_rb_player's Step (a managed player object of the rollback room): the
; player's decoded input moves it 1 pixel a step to the right, and 2 more
; to the right or left while "right" or "left" is held.
;   input = rollback_get_input();   (the player from player_id)
    call.i rollback_get_input 0
    pop.v.v self.input
;   x += 1 + 2 * (variable_struct_get(input, "right") - variable_struct_get(input, "left"));
    push.v self.x
    push.s "right"
    conv.s.v
    push.v self.input
    call.i variable_struct_get 2
    push.s "left"
    conv.s.v
    push.v self.input
    call.i variable_struct_get 2
    sub.v.v
    push.i.e 2
    mul.i.v
    push.i.e 1
    add.i.v
    add.v.v
    pop.v.v self.x
    exit.i
