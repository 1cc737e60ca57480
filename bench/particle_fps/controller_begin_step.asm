; obj_bench's Begin Step: counts the frames from the first one; at the
; 200th it prints the count and the time and ends the game.
;   if (frames < 0) t0 = current_time;
    push.v self.frames
    push.i.e 0
    set.i.v lt
    bf started
    push.v builtin.current_time
    pop.v.v self.t0
  started:
;   frames += 1;
    push.v self.frames
    push.i.e 1
    add.i.v
    pop.v.v self.frames
;   if (frames >= 200) {
;     show_debug_message("particle fps: {0} frames in {1} ms", frames, current_time - t0);
;     game_end();
;   }
    push.v self.frames
    push.i 200
    set.i.v ge
    bf running
    push.v builtin.current_time
    push.v self.t0
    sub.v.v
    push.v self.frames
    push.s "particle fps: {0} frames in {1} ms"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    call.i game_end 0
    popz.v
  running:
    exit.i
