; obj_controller's Alarm 0, once a second of game time (not in the physics
; and rollback rooms, where obj_lab and obj_rb_game give the summaries):
;   if (room >= rm_physics) exit;
    push.v builtin.room
    push.i.e 2
    set.i.v ge
    bf summary
    exit.i
  summary:
;   seconds += 1;
    push.v self.seconds
    push.i.e 1
    add.i.v
    pop.v.v self.seconds
;   show_debug_message("demo: second {0}: frame {1}, {2}, {3} instances",
;                      seconds, frames, room, instance_count);
    push.v builtin.instance_count
    push.v builtin.room
    push.v self.frames
    push.v self.seconds
    push.s "demo: second {0}: frame {1}, {2}, {3} instances"
    conv.s.v
    call.i show_debug_message 5
    popz.v
;   with (obj_player) show_debug_message("player: second {0} at {1},{2}", other.seconds, x, y);
    push.i.e 7
    pushenv players_done
  players:
    push.v self.y
    push.v self.x
    push.v other.seconds
    push.s "player: second {0} at {1},{2}"
    conv.s.v
    call.i show_debug_message 4
    popz.v
  players_done:
    popenv players
;   show_debug_message("native: second {0} squared {1}", seconds, demo_ext_square(seconds));
;   (demo_ext_square: the DemoExt package's native function, demo/ext/)
    push.v self.seconds
    call.i demo_ext_square 1
    push.v self.seconds
    push.s "native: second {0} squared {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
;   with (obj_body) show_debug_message("demo:   {0} of {1} at {2},{3} after {4} steps",
;                                      id, object_index, x, y, steps);
    push.i.e 1
    pushenv bodies_done
  bodies:
    push.v self.steps
    push.v self.y
    push.v self.x
    push.v self.object_index
    push.v self.id
    push.s "demo:   {0} of {1} at {2},{3} after {4} steps"
    conv.s.v
    call.i show_debug_message 6
    popz.v
  bodies_done:
    popenv bodies
;   with (obj_seeker) show_debug_message("demo:   seeker {0} at {1},{2}, path found {3}, position on the path {4}",
;                                        id, x, y, found, path_position);
    push.i.e 3
    pushenv seekers_done
  seekers:
    push.v self.path_position
    push.v self.found
    push.v self.y
    push.v self.x
    push.v self.id
    push.s "demo:   seeker {0} at {1},{2}, path found {3}, position on the path {4}"
    conv.s.v
    call.i show_debug_message 6
    popz.v
  seekers_done:
    popenv seekers
;   with (obj_runner) show_debug_message("demo:   runner {0} at {1},{2}, moving towards {3},{4}: speed {5}, direction {6}, nearest body {7}, seeker {8} away",
;                                        id, x, y, tx, ty, speed, direction, instance_nearest(x, y, obj_body),
;                                        distance_to_object(obj_seeker));
    push.i.e 4
    pushenv runners_done
  runners:
    push.i.e 3
    conv.i.v
    call.i distance_to_object 1
    push.i.e 1
    conv.i.v
    push.v self.y
    push.v self.x
    call.i instance_nearest 3
    push.v self.direction
    push.v self.speed
    push.v self.ty
    push.v self.tx
    push.v self.y
    push.v self.x
    push.v self.id
    push.s "demo:   runner {0} at {1},{2}, moving towards {3},{4}: speed {5}, direction {6}, nearest body {7}, seeker {8} away"
    conv.s.v
    call.i show_debug_message 10
    popz.v
  runners_done:
    popenv runners
;   if (room == 0) {   (the controller's own sequence, built by script)
;     var playing = layer_sequence_get_instance(script_sequence);
;     var node = playing.activeTracks[0];
;     show_debug_message("sequence: second {0}: the controller's sequence at frame {1}, its ball at {2},{3}",
;                        seconds, playing.headPosition, node.posx, node.posy);
;   }
    push.v builtin.room
    push.i.e 0
    set.i.v eq
    bf own_sequence_done
    push.v self.script_sequence
    call.i layer_sequence_get_instance 1
    pop.v.v local.playing
    push.v local.playing
    push.i.e 0
    push.v stacktop.activeTracks[]
    pop.v.v local.node
    push.v local.node
    push.v stacktop.posy
    push.v local.node
    push.v stacktop.posx
    push.v local.playing
    push.v stacktop.headPosition
    push.v self.seconds
    push.s "sequence: second {0}: the controller's sequence at frame {1}, its ball at {2},{3}"
    conv.s.v
    call.i show_debug_message 5
    popz.v
  own_sequence_done:
;   if (global.demo_play) { alarm[0] = room_speed; exit; }   (in a window the
;   game goes on in this room)
    push.v global.demo_play
    conv.v.b
    bt again
;   if (seconds == 2) {
;     (a record of no object: it marks a place and makes no instance)
;     script_execute(demo_summary, room_instance_add(rm_second, 320, 40, -1), rm_second);
;     show_debug_message("demo: the second room holds {0} instance records",
;         array_length(variable_struct_get(room_get_info(rm_second, false, true, false), "instances")));
;     room_goto_next();
;   }
    push.v self.seconds
    push.i.e 2
    set.i.v eq
    bf not_two
    push.i.e 1
    conv.i.v
    push.i.e -1
    conv.i.v
    push.i.e 40
    conv.i.v
    push.i 320
    conv.i.v
    push.i.e 1
    conv.i.v
    call.i room_instance_add 4
    push.i 100001
    conv.i.v
    call.i script_execute 3
    popz.v
    push.s "instances"
    conv.s.v
    push.i.e 0
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 1
    conv.i.v
    call.i room_get_info 4
    call.i variable_struct_get 2
    call.i array_length 1
    push.s "demo: the second room holds {0} instance records"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    call.i room_goto_next 0
    popz.v
  not_two:
;   if (seconds == 3) {
;     if (global.demo_phase == 0) {   (the first time: save, restart)
;       global.demo_phase = 1;
;       global.demo_text = string("{0}, {1} instances, {2} frames, {3} seconds",
;                                 room, instance_count, frames, seconds);
;       with (obj_body) global.demo_text += string("; {0} at {1},{2}", id, x, y);
;       global.demo_saved = buffer_create(256, buffer_grow, 1);
;       buffer_write(global.demo_saved, buffer_string, global.demo_text);
;       game_save("demo_save.dat");
;       show_debug_message("demo: saved the game: {0}", global.demo_text);
;       game_restart();
;       exit;
;     }
;     game_end(); exit;
;   }
    push.v self.seconds
    push.i.e 3
    set.i.v eq
    bf again
    push.v global.demo_phase
    push.i.e 0
    set.i.v eq
    bf end_now
    push.i.e 1
    conv.i.v
    pop.v.v global.demo_phase
    push.v self.seconds
    push.v self.frames
    push.v builtin.instance_count
    push.v builtin.room
    push.s "{0}, {1} instances, {2} frames, {3} seconds"
    conv.s.v
    call.i string 5
    pop.v.v global.demo_text
    push.i.e 1
    pushenv texts_done
  texts:
    push.v global.demo_text
    push.v self.y
    push.v self.x
    push.v self.id
    push.s "; {0} at {1},{2}"
    conv.s.v
    call.i string 4
    add.v.v
    pop.v.v global.demo_text
  texts_done:
    popenv texts
    push.i.e 1
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 256
    conv.i.v
    call.i buffer_create 3
    pop.v.v global.demo_saved
    push.v global.demo_text
    push.i.e 11
    conv.i.v
    push.v global.demo_saved
    call.i buffer_write 3
    popz.v
    push.s "demo_save.dat"
    conv.s.v
    call.i game_save 1
    popz.v
    push.v global.demo_text
    push.s "demo: saved the game: {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    call.i game_restart 0
    popz.v
    exit.i
  end_now:
    call.i game_end 0
    popz.v
    exit.i
;   alarm[0] = room_speed;
  again:
    push.v builtin.room_speed
    push.i.e 0
    pop.v.v self.alarm[]
    exit.i
