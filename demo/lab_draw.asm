; obj_lab's Draw: the outlines of the physics room's shapes (the ramp, the
; floor and the walls have no sprite drawn).
;   draw_set_colour(c_white); physics_world_draw_debug(phy_debug_render_shapes);
    push.i 16777215
    conv.i.v
    call.i draw_set_colour 1
    popz.v
    push.i.e 1
    conv.i.v
    call.i physics_world_draw_debug 1
    popz.v
    exit.i
