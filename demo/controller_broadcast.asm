; obj_controller's broadcast-message event (Other 76): a sequence's message
; event passed the play head:
;   show_debug_message("sequence: {0}: {1}", event_data[? "event_type"], event_data[? "message"]);
    push.s "message"
    conv.s.v
    push.v builtin.event_data
    call.i ds_map_find_value 2
    push.s "event_type"
    conv.s.v
    push.v builtin.event_data
    call.i ds_map_find_value 2
    push.s "sequence: {0}: {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    exit.i
