; obj_controller's Step: Escape ends the game; F1 shows or hides the debug
; overlay.
;   if (keyboard_check_pressed(vk_escape)) game_end();
    push.i.e 27
    conv.i.v
    call.i keyboard_check_pressed 1
    conv.v.b
    bf no_escape
    call.i game_end 0
    popz.v
  no_escape:
;   if (keyboard_check_pressed(vk_f1)) show_debug_overlay(!is_debug_overlay_open());
    push.i.e 112
    conv.i.v
    call.i keyboard_check_pressed 1
    conv.v.b
    bf done
    call.i is_debug_overlay_open 0
    push.i.e 0
    conv.i.v
    set.v.v eq
    conv.b.v
    call.i show_debug_overlay 1
    popz.v
  done:
    exit.i
