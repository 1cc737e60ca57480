; obj_setup's Create: the players are obj_player on the "Instances" layer.
;   rollback_define_player(obj_player, "Instances");
    push.s "Instances"
    conv.s.v
    push.i 1
    conv.i.v
    call.i rollback_define_player 2
    popz.v
    exit.i
