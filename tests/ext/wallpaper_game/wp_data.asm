; obj_wp's subscription-data event (Other 81):
;   show_debug_message("wp: data {0} at {1}", json_stringify(wallpaper_subscription_data), frames);
    push.v self.frames
    push.v builtin.wallpaper_subscription_data
    call.i json_stringify 1
    push.s "wp: data {0} at {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
