; obj_bench's Begin Step: counts the frames from the first one (global.frames
; too, for the quads' angles); when the time is up it prints the count and
; ends the game.
;   if (frames < 0) t0 = current_time;
    push.v self.frames
    push.i.e 0
    set.i.v lt
    bf started
    push.v builtin.current_time
    pop.v.v self.t0
  started:
;   frames += 1; global.frames = frames;
    push.v self.frames
    push.i.e 1
    add.i.v
    pop.v.v self.frames
    push.v self.frames
    pop.v.v global.frames
;   elapsed = current_time - t0;
    push.v builtin.current_time
    push.v self.t0
    sub.v.v
    pop.v.v self.elapsed
;   if (elapsed >= seconds * 1000) {
;     show_debug_message("skeleton fps: {0} frames in {1} ms", frames, elapsed);
;     game_end();
;   }
    push.v self.elapsed
    push.v self.seconds
    push.i 1000
    mul.i.v
    set.v.v ge
    bf running
    push.v self.elapsed
    push.v self.frames
    push.s "skeleton fps: {0} frames in {1} ms"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    call.i game_end 0
    popz.v
  running:
    exit.i
