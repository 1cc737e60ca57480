; obj_painter's Create: the surface it draws into each frame.
;   surf = surface_create(32, 24);
;   show_debug_message("draw frame: ready");
    push.i.e 24
    conv.i.v
    push.i.e 32
    conv.i.v
    call.i surface_create 2
    pop.v.v self.surf
    push.s "draw frame: ready"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    exit.i
