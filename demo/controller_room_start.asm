; obj_controller's Room Start, in every room it is in:
;   rooms += 1;
;   show_debug_message("demo: {0} starts with {1} instances", room, instance_count);
    push.v self.rooms
    push.i.e 1
    add.i.v
    pop.v.v self.rooms
    push.v builtin.instance_count
    push.v builtin.room
    push.s "demo: {0} starts with {1} instances"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    exit.i
