; obj_player's Step: the player moves `step` pixels a step (4 unless the
; debug overlay's "Player" view changed it) with each arrow key
; held (keys 37 left, 38 up, 39 right, 40 down; two together move it
; diagonally) and with the d-pad of gamepad 0 (buttons 32781 up, 32782
; down, 32783 left, 32784 right), and up to 4 pixels a step with that
; gamepad's left stick; then its box is kept inside the room.
;   if (keyboard_check(vk_left)) x -= step;  ... (likewise right, up, down)
    push.i.e 37
    conv.i.v
    call.i keyboard_check 1
    conv.v.b
    bf not_left
    push.v self.x
    push.v self.step
    sub.v.v
    pop.v.v self.x
  not_left:
    push.i.e 39
    conv.i.v
    call.i keyboard_check 1
    conv.v.b
    bf not_right
    push.v self.x
    push.v self.step
    add.v.v
    pop.v.v self.x
  not_right:
    push.i.e 38
    conv.i.v
    call.i keyboard_check 1
    conv.v.b
    bf not_up
    push.v self.y
    push.v self.step
    sub.v.v
    pop.v.v self.y
  not_up:
    push.i.e 40
    conv.i.v
    call.i keyboard_check 1
    conv.v.b
    bf not_down
    push.v self.y
    push.v self.step
    add.v.v
    pop.v.v self.y
  not_down:
;   if (gamepad_is_connected(0)) {
    push.i.e 0
    conv.i.v
    call.i gamepad_is_connected 1
    conv.v.b
    bf no_pad
;     if (gamepad_button_check(0, gp_padl)) x -= step;  ... (likewise right, up, down)
    push.i 32783
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i gamepad_button_check 2
    conv.v.b
    bf pad_not_left
    push.v self.x
    push.v self.step
    sub.v.v
    pop.v.v self.x
  pad_not_left:
    push.i 32784
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i gamepad_button_check 2
    conv.v.b
    bf pad_not_right
    push.v self.x
    push.v self.step
    add.v.v
    pop.v.v self.x
  pad_not_right:
    push.i 32781
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i gamepad_button_check 2
    conv.v.b
    bf pad_not_up
    push.v self.y
    push.v self.step
    sub.v.v
    pop.v.v self.y
  pad_not_up:
    push.i 32782
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i gamepad_button_check 2
    conv.v.b
    bf pad_not_down
    push.v self.y
    push.v self.step
    add.v.v
    pop.v.v self.y
  pad_not_down:
;     gamepad_set_axis_deadzone(0, 0.2);   (a stick at rest reads as 0)
;     x += gamepad_axis_value(0, gp_axislh) * 4;
;     y += gamepad_axis_value(0, gp_axislv) * 4;
;   }
    push.d 0.2
    conv.d.v
    push.i.e 0
    conv.i.v
    call.i gamepad_set_axis_deadzone 2
    popz.v
    push.v self.x
    push.i 32785
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i gamepad_axis_value 2
    push.i.e 4
    mul.i.v
    add.v.v
    pop.v.v self.x
    push.v self.y
    push.i 32786
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i gamepad_axis_value 2
    push.i.e 4
    mul.i.v
    add.v.v
    pop.v.v self.y
  no_pad:
;   Its box (the sprite round its origin), not only its origin, stays in the
;   room:
;   x = clamp(x, sprite_xoffset, room_width - sprite_width + sprite_xoffset);
;   y = clamp(y, sprite_yoffset, room_height - sprite_height + sprite_yoffset);
    push.v builtin.room_width
    push.v self.sprite_width
    sub.v.v
    push.v self.sprite_xoffset
    add.v.v
    push.v self.sprite_xoffset
    push.v self.x
    call.i clamp 3
    pop.v.v self.x
    push.v builtin.room_height
    push.v self.sprite_height
    sub.v.v
    push.v self.sprite_yoffset
    add.v.v
    push.v self.sprite_yoffset
    push.v self.y
    call.i clamp 3
    pop.v.v self.y
;   In the pond the bounce is muffled: while the player stands in the water
;   the main bus's first slot holds a low-pass (500 Hz, its default), and
;   is emptied again on dry land. (Without audio there is no main bus.)
;   if (is_struct(audio_bus_main)) {
;     var on = is_struct(audio_bus_main.effects[0]);
;     if (x >= 864 && x < 1120 && y >= 608 && y < 800) {
;       if (!on) audio_bus_main.effects[0] = audio_effect_create(AudioEffectType.LPF2);
;     } else if (on) audio_bus_main.effects[0] = undefined;
;   }
    push.v builtin.audio_bus_main
    call.i is_struct 1
    conv.v.b
    bf pond_done
    push.v self.x
    push.i.e 864
    set.i.v ge
    bf dry
    push.v self.x
    push.i.e 1120
    set.i.v lt
    bf dry
    push.v self.y
    push.i.e 608
    set.i.v ge
    bf dry
    push.v self.y
    push.i.e 800
    set.i.v lt
    bf dry
    push.v builtin.audio_bus_main
    push.i.e 0
    push.v stacktop.effects[]
    call.i is_struct 1
    conv.v.b
    bt pond_done
    push.i.e 4
    conv.i.v
    call.i audio_effect_create 1
    push.v builtin.audio_bus_main
    push.i.e 0
    pop.v.v stacktop.effects[]
    b pond_done
  dry:
    push.v builtin.audio_bus_main
    push.i.e 0
    push.v stacktop.effects[]
    call.i is_struct 1
    conv.v.b
    bf pond_done
    push.v builtin.undefined
    push.v builtin.audio_bus_main
    push.i.e 0
    pop.v.v stacktop.effects[]
  pond_done:
;   Once F1 (or show_debug_overlay) has shown the overlay, its "Player"
;   view: a slider on the step, watches of the position.
;   if (!view_made && is_debug_overlay_open()) {
;     view_made = true;
;     dbg_view("Player", true, 20, 300, 400, 160);
;     dbg_slider_int(ref_create(id, "step"), 1, 16, "step");
;     dbg_watch(ref_create(id, "x"), "x");
;     dbg_watch(ref_create(id, "y"), "y");
;   }
    push.v self.view_made
    conv.v.b
    bt view_done
    call.i is_debug_overlay_open 0
    conv.v.b
    bf view_done
    push.i.e 1
    conv.i.v
    pop.v.v self.view_made
    push.i 160
    conv.i.v
    push.i 400
    conv.i.v
    push.i 300
    conv.i.v
    push.i.e 20
    conv.i.v
    push.i.e 1
    conv.i.v
    push.s "Player"
    conv.s.v
    call.i dbg_view 6
    popz.v
    push.s "step"
    conv.s.v
    push.i.e 16
    conv.i.v
    push.i.e 1
    conv.i.v
    push.s "step"
    conv.s.v
    push.v self.id
    call.i ref_create 2
    call.i dbg_slider_int 4
    popz.v
    push.s "x"
    conv.s.v
    push.s "x"
    conv.s.v
    push.v self.id
    call.i ref_create 2
    call.i dbg_watch 2
    popz.v
    push.s "y"
    conv.s.v
    push.s "y"
    conv.s.v
    push.v self.id
    call.i ref_create 2
    call.i dbg_watch 2
    popz.v
  view_done:
;   A step changed through the overlay is told once:
;   if (step != shown_step) { shown_step = step; show_debug_message("player: step {0}", step); }
    push.v self.step
    push.v self.shown_step
    set.v.v ne
    bf step_told
    push.v self.step
    pop.v.v self.shown_step
    push.v self.step
    push.s "player: step {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
  step_told:
    exit.i
