; obj_controller's animation event (Other 59): an event of the guide's
; animation (a breath while idling, a step while walking) prints a line.
;   show_debug_message("skeleton: {0} event on track {1}", event_data[? "name"], event_data[? "track"]);
    push.s "track"
    conv.s.v
    push.v builtin.event_data
    call.i ds_map_find_value 2
    push.s "name"
    conv.s.v
    push.v builtin.event_data
    call.i ds_map_find_value 2
    push.s "skeleton: {0} event on track {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    exit.i
