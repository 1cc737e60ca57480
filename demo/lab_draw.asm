; obj_lab's Draw: the outlines of the physics room's shapes (the ramp, the
; floor and the walls have no sprite drawn), then the water's drops.
;   draw_set_colour(c_white); physics_world_draw_debug(phy_debug_render_shapes);
    push.i 16777215
    conv.i.v
    call.i draw_set_colour 1
    popz.v
    push.i.e 1
    conv.i.v
    call.i physics_world_draw_debug 1
    popz.v
;   physics_particle_draw(0, 0, spr_drop, 0);   (every particle, in its colour)
    push.i.e 0
    conv.i.v
    push.i.e 8
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i physics_particle_draw 4
    popz.v
    exit.i
