; obj_wp's Create.
;   frames = 0; lx = -30000; ly = -30000; mode = environment_get_variable("WP_MODE");
    push.i.e 0
    conv.i.v
    pop.v.v self.frames
    push.i.e -30000
    conv.i.v
    pop.v.v self.lx
    push.i.e -30000
    conv.i.v
    pop.v.v self.ly
    push.s "WP_MODE"
    conv.s.v
    call.i environment_get_variable 1
    pop.v.v self.mode
;   limit = real(environment_get_variable("WP_FRAMES"));
    push.s "WP_FRAMES"
    conv.s.v
    call.i environment_get_variable 1
    call.i real 1
    pop.v.v self.limit
;   wallpaper_set_config(json_parse(definition));
    push.s "[{\"type\": \"section\", \"name\": \"colors\", \"children\": [{\"name\": \"bg\", \"value\": true}]}]"
    conv.s.v
    call.i json_parse 1
    call.i wallpaper_set_config 1
    popz.v
;   bg = variable_struct_get(variable_struct_get(wallpaper_config, "colors"), "bg");
;   show_debug_message("wp: bg {0} real {1}", bg, is_real(bg));
    push.s "bg"
    conv.s.v
    push.s "colors"
    conv.s.v
    push.v builtin.wallpaper_config
    call.i variable_struct_get 2
    call.i variable_struct_get 2
    pop.v.v self.bg
    push.v self.bg
    call.i is_real 1
    push.v self.bg
    push.s "wp: bg {0} real {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
;   subscriptions by mode
    push.v self.mode
    push.s "mouse"
    set.s.v eq
    bf not_mouse
    push.s "[\"desktop_mouse\"]"
    conv.s.v
    b subscribe
  not_mouse:
    push.v self.mode
    push.s "badsubs"
    set.s.v eq
    bf plain
    push.s "[\"desktop_mouse\", 5]"
    conv.s.v
    b subscribe
  plain:
    push.s "[\"time\"]"
    conv.s.v
  subscribe:
    call.i json_parse 1
    call.i wallpaper_set_subscriptions 1
    popz.v
    push.s "wp: subscribed"
    conv.s.v
    call.i show_debug_message 1
    popz.v
