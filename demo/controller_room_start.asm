; obj_controller's Room Start, in every room it is in (and in the first
; room it starts the fountain by the pond and its own sequence, then goes to the physics room
; when DEMO_ROOM is "physics"):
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
;   if (room == 0) fountain = part_system_create_layer("Instances", false, 0);
;   (the first room: the fountain by the pond, particle system asset 0)
    push.v builtin.room
    push.i.e 0
    set.i.v eq
    bf started
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.s "Instances"
    conv.s.v
    call.i part_system_create_layer 3
    pop.v.v self.fountain
;   if (room == 0) script_sequence = demo_script_sequence();
;   (the controller's own sequence, built by script, beside the sign's)
    call.i demo_script_sequence 0
    pop.v.v self.script_sequence
  started:
;   if (room == 1) audio_group_load(1);   (the second room's music)
    push.v builtin.room
    push.i.e 1
    set.i.v eq
    bf loaded
    push.i.e 1
    conv.i.v
    call.i audio_group_load 1
    popz.v
;   if (room == 1) video_open("demo_clip.mp4");   (the clip on the wall)
    push.s "demo_clip.mp4"
    conv.s.v
    call.i video_open 1
    popz.v
  loaded:
;   if (room == 0 && global.demo_room == "physics") room_goto(rm_physics);
    push.v builtin.room
    push.i.e 0
    set.i.v eq
    bf stay
    push.v global.demo_room
    push.s "physics"
    conv.s.v
    set.v.v eq
    bf stay
    push.i.e 2
    conv.i.v
    call.i room_goto 1
    popz.v
    exit.i
  stay:
;   if (room == 0 && global.demo_room == "rollback") room_goto(rm_rollback);
    push.v builtin.room
    push.i.e 0
    set.i.v eq
    bf stay_here
    push.v global.demo_room
    push.s "rollback"
    conv.s.v
    set.v.v eq
    bf stay_here
    push.i.e 3
    conv.i.v
    call.i room_goto 1
    popz.v
  stay_here:
;   if (room == rm_rollback) instance_create_layer(40, 40, "Instances", obj_rb_game);
    push.v builtin.room
    push.i.e 3
    set.i.v eq
    bf no_game
    push.i 17
    conv.i.v
    push.s "Instances"
    conv.s.v
    push.i.e 40
    conv.i.v
    push.i.e 40
    conv.i.v
    call.i instance_create_layer 4
    popz.v
  no_game:
    exit.i
