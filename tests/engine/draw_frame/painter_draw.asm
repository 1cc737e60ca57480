; obj_painter's Draw:
;   draw_clear(c_black);
    push.i.e 0
    conv.i.v
    call.i draw_clear 1
    popz.v
;   draw_set_colour(c_red);                   (red is the low byte)
;   draw_rectangle(10, 10, 49, 39, false);    (filled)
    push.i.e 255
    conv.i.v
    call.i draw_set_colour 1
    popz.v
    push.i.e 0
    conv.i.v
    push.i.e 39
    conv.i.v
    push.i.e 49
    conv.i.v
    push.i.e 10
    conv.i.v
    push.i.e 10
    conv.i.v
    call.i draw_rectangle 5
    popz.v
;   draw_set_colour(c_lime);
;   draw_circle(120, 30, 15, false);
    push.i 65280
    conv.i.v
    call.i draw_set_colour 1
    popz.v
    push.i.e 0
    conv.i.v
    push.i.e 15
    conv.i.v
    push.i.e 30
    conv.i.v
    push.i.e 120
    conv.i.v
    call.i draw_circle 4
    popz.v
;   draw_set_colour(c_white);
;   draw_line(10, 60, 150, 60);
;   draw_rectangle(60, 10, 89, 39, true);     (outline)
    push.i 16777215
    conv.i.v
    call.i draw_set_colour 1
    popz.v
    push.i.e 60
    conv.i.v
    push.i.e 150
    conv.i.v
    push.i.e 60
    conv.i.v
    push.i.e 10
    conv.i.v
    call.i draw_line 4
    popz.v
    push.i.e 1
    conv.i.v
    push.i.e 39
    conv.i.v
    push.i.e 89
    conv.i.v
    push.i.e 10
    conv.i.v
    push.i.e 60
    conv.i.v
    call.i draw_rectangle 5
    popz.v
;   draw_sprite(spr_box, 0, 20, 80);
    push.i.e 80
    conv.i.v
    push.i.e 20
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i draw_sprite 4
    popz.v
;   draw_text(50, 72, "Hi!");
    push.s "Hi!"
    conv.s.v
    push.i.e 72
    conv.i.v
    push.i.e 50
    conv.i.v
    call.i draw_text 3
    popz.v
;   if (!surface_exists(surf)) surf = surface_create(32, 24);
    push.v self.surf
    call.i surface_exists 1
    conv.v.b
    bt have_surface
    push.i.e 24
    conv.i.v
    push.i.e 32
    conv.i.v
    call.i surface_create 2
    pop.v.v self.surf
  have_surface:
;   surface_set_target(surf); draw_clear(c_blue); surface_reset_target();
    push.v self.surf
    call.i surface_set_target 1
    popz.v
    push.i 16711680
    conv.i.v
    call.i draw_clear 1
    popz.v
    call.i surface_reset_target 0
    popz.v
;   draw_surface(surf, 110, 80);
    push.i.e 80
    conv.i.v
    push.i.e 110
    conv.i.v
    push.v self.surf
    call.i draw_surface 3
    popz.v
    exit.i
