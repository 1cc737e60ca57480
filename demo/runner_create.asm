; obj_runner's Create: heads for the top-right corner at 3 pixels a step.
;   move_towards_point(600, 40, 3);
    push.i.e 3
    conv.i.v
    push.i.e 40
    conv.i.v
    push.i.e 600
    conv.i.v
    call.i move_towards_point 3
    popz.v
    exit.i
