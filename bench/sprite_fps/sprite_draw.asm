; obj_sprite_drawn's Draw: draw_self();
    call.i draw_self 0
    popz.v
    exit.i
