; obj_cli's Create: show_debug_message("count {0}", parameter_count());
; then show_debug_message("param {0}: [{1}]", k, parameter_string(k)) for k = 0..11;
; frames = 0.
    call.i parameter_count 0
    push.s "count {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    push.d 0
    conv.d.v
    call.i parameter_string 1
    push.d 0
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 1
    conv.d.v
    call.i parameter_string 1
    push.d 1
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 2
    conv.d.v
    call.i parameter_string 1
    push.d 2
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 3
    conv.d.v
    call.i parameter_string 1
    push.d 3
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 4
    conv.d.v
    call.i parameter_string 1
    push.d 4
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 5
    conv.d.v
    call.i parameter_string 1
    push.d 5
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 6
    conv.d.v
    call.i parameter_string 1
    push.d 6
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 7
    conv.d.v
    call.i parameter_string 1
    push.d 7
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 8
    conv.d.v
    call.i parameter_string 1
    push.d 8
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 9
    conv.d.v
    call.i parameter_string 1
    push.d 9
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 10
    conv.d.v
    call.i parameter_string 1
    push.d 10
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.d 11
    conv.d.v
    call.i parameter_string 1
    push.d 11
    conv.d.v
    push.s "param {0}: [{1}]"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    push.i.e 0
    conv.i.v
    pop.v.v self.frames
    exit.i
