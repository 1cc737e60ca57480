; obj_controller's video notice (Other 70): the clip on the second room's
; wall started or ended.
;   show_debug_message("video: {0}", async_load[? "type"]);
    push.s "type"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    push.s "video: {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    exit.i
