; obj_controller's Begin Step: frames += 1. Begin Step runs before the
; alarms, so the summary of the alarm counts the frame it runs in. The
; controller is persistent: the count goes on across the room switch.
;
; The first Begin Step after the saved game came back (the load runs at the
; start of the frame, so nothing has moved since the save) describes the
; world as the alarm did before saving, compares the two and ends the game:
;   if (global.demo_phase == 1) {
;     global.demo_phase = 2;
;     global.demo_now = <the alarm's description>;
;     show_debug_message("demo: loaded the game: {0}", global.demo_now);
;     show_debug_message("demo: the loaded state equals the saved one: {0}",
;                        global.demo_now == buffer_peek(global.demo_saved, 0, buffer_string));
;     buffer_delete(global.demo_saved); file_delete("demo_save.dat");
;     game_end(); exit;
;   }
    push.v global.demo_phase
    push.i.e 1
    set.i.v eq
    bf count
    push.i.e 2
    conv.i.v
    pop.v.v global.demo_phase
    push.v self.seconds
    push.v self.frames
    push.v builtin.instance_count
    push.v builtin.room
    push.s "{0}, {1} instances, {2} frames, {3} seconds"
    conv.s.v
    call.i string 5
    pop.v.v global.demo_now
    push.i.e 1
    pushenv texts_done
  texts:
    push.v global.demo_now
    push.v self.y
    push.v self.x
    push.v self.id
    push.s "; {0} at {1},{2}"
    conv.s.v
    call.i string 4
    add.v.v
    pop.v.v global.demo_now
  texts_done:
    popenv texts
    push.v global.demo_now
    push.s "demo: loaded the game: {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    push.v global.demo_now
    push.i.e 11
    conv.i.v
    push.i.e 0
    conv.i.v
    push.v global.demo_saved
    call.i buffer_peek 3
    set.v.v eq
    conv.b.v
    push.s "demo: the loaded state equals the saved one: {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    push.v global.demo_saved
    call.i buffer_delete 1
    popz.v
    push.s "demo_save.dat"
    conv.s.v
    call.i file_delete 1
    popz.v
    call.i game_end 0
    popz.v
    exit.i
  count:
    push.v self.frames
    push.i.e 1
    add.i.v
    pop.v.v self.frames
    exit.i
