; obj_controller's Alarm 0, once a second of game time:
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
;   if (seconds == 2) room_goto_next();
    push.v self.seconds
    push.i.e 2
    set.i.v eq
    bf not_two
    call.i room_goto_next 0
    popz.v
  not_two:
;   if (seconds == 3) { game_end(); exit; }
    push.v self.seconds
    push.i.e 3
    set.i.v eq
    bf again
    call.i game_end 0
    popz.v
    exit.i
;   alarm[0] = room_speed;
  again:
    push.v builtin.room_speed
    push.i.e 0
    pop.v.v self.alarm[]
    exit.i
