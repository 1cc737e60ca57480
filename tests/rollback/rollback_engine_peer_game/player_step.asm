; obj_player's Step: the player's decoded input moves it.
;   input = rollback_get_input();   (the player from player_id)
    call.i rollback_get_input 0
    pop.v.v self.input
;   x += (input.right - input.left) + 2 * input.space_pressed;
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
    push.s "space_pressed"
    conv.s.v
    push.v self.input
    call.i variable_struct_get 2
    push.i.e 2
    mul.i.v
    add.v.v
    add.v.v
    pop.v.v self.x
;   y += input.down - input.up;
    push.v self.y
    push.s "down"
    conv.s.v
    push.v self.input
    call.i variable_struct_get 2
    push.s "up"
    conv.s.v
    push.v self.input
    call.i variable_struct_get 2
    sub.v.v
    add.v.v
    pop.v.v self.y
;   steps += input.z;
    push.v self.steps
    push.s "z"
    conv.s.v
    push.v self.input
    call.i variable_struct_get 2
    add.v.v
    pop.v.v self.steps
    exit.i
