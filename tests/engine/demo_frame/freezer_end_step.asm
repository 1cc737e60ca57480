; obj_freezer's End Step. At the end of step 100 every instance stops where
; it is, with its image, so every frame after it is the same, and the
; window's caption says so for whoever waits to capture it; 20 seconds of
; game time later the game ends, should nobody close the window.
;   steps += 1;
    push.v self.steps
    push.i.e 1
    add.i.v
    pop.v.v self.steps
;   if (steps == 100) {
;     with (all) { speed = 0; path_speed = 0; image_speed = 0; }
;     part_system_automatic_update(0, false);   (the fountain stops too)
;     window_set_caption("Gamekit demo: frozen");
;   }
    push.v self.steps
    push.i.e 100
    set.i.v eq
    bf not_now
    push.i.e -3
    pushenv all_done
  all:
    push.i.e 0
    conv.i.v
    pop.v.v self.speed
    push.i.e 0
    conv.i.v
    pop.v.v self.path_speed
    push.i.e 0
    conv.i.v
    pop.v.v self.image_speed
  all_done:
    popenv all
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i part_system_automatic_update 2
    popz.v
    push.s "Gamekit demo: frozen"
    conv.s.v
    call.i window_set_caption 1
    popz.v
  not_now:
;   if (steps == 1300) game_end();
    push.v self.steps
    push.i 1300
    set.i.v eq
    bf done
    call.i game_end 0
    popz.v
  done:
    exit.i
