; obj_wp's configuration event (Other 79):
;   show_debug_message("wp: config {0} at {1}", json_stringify(wallpaper_config), frames);
    push.v self.frames
    push.v builtin.wallpaper_config
    call.i json_stringify 1
    push.s "wp: config {0} at {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
