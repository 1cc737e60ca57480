; obj_rb_game's Create (the rollback room): a two-player sync-test game whose
; player objects (obj_rb_player, managed) the engine makes on the room's
; "Instances" layer; the second player reads the keys A and D of this
; machine through its mock input.
;   frames = 0;
    push.i.e 0
    conv.i.v
    pop.v.v self.frames
;   rollback_define_player(obj_rb_player, "Instances");
    push.s "Instances"
    conv.s.v
    push.i 18
    conv.i.v
    call.i rollback_define_player 2
    popz.v
;   mock = json_parse("{}"); variable_struct_set(mock, "left", 65); variable_struct_set(mock, "right", 68);
    push.s "{}"
    conv.s.v
    call.i json_parse 1
    pop.v.v self.mock
    push.i.e 65
    conv.i.v
    push.s "left"
    conv.s.v
    push.v self.mock
    call.i variable_struct_set 3
    popz.v
    push.i.e 68
    conv.i.v
    push.s "right"
    conv.s.v
    push.v self.mock
    call.i variable_struct_set 3
    popz.v
;   rollback_define_mock_input(1, mock);
    push.v self.mock
    push.i.e 1
    conv.i.v
    call.i rollback_define_mock_input 2
    popz.v
;   rollback_create_game(2, true);
    push.i.e 1
    conv.i.v
    push.i.e 2
    conv.i.v
    call.i rollback_create_game 2
    popz.v
;   show_debug_message("rollback: room {0} starts a two-player sync test", room);
    push.v builtin.room
    push.s "rollback: room {0} starts a two-player sync test"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    exit.i
