; obj_controller's Step: Escape ends the game.
;   if (keyboard_check_pressed(vk_escape)) game_end();
    push.i.e 27
    conv.i.v
    call.i keyboard_check_pressed 1
    conv.v.b
    bf done
    call.i game_end 0
    popz.v
  done:
    exit.i
