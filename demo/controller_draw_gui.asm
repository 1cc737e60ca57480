; obj_controller's Draw GUI: a dark panel in the window's top-left corner
; with the title, the controls and where the player is, in the built-in
; font.
;   draw_set_colour(c_black);
;   draw_rectangle(0, 0, 375, 57, false);
    push.i.e 0
    conv.i.v
    call.i draw_set_colour 1
    popz.v
    push.i.e 0
    conv.i.v
    push.i.e 57
    conv.i.v
    push.i 375
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i draw_rectangle 5
    popz.v
;   draw_set_colour(c_white);
;   draw_text(8, 6, "Gamekit demo");
;   draw_text(8, 22, "Arrow keys or a gamepad move the player");
    push.i 16777215
    conv.i.v
    call.i draw_set_colour 1
    popz.v
    push.s "Gamekit demo"
    conv.s.v
    push.i.e 6
    conv.i.v
    push.i.e 8
    conv.i.v
    call.i draw_text 3
    popz.v
    push.s "Arrow keys or a gamepad move the player"
    conv.s.v
    push.i.e 22
    conv.i.v
    push.i.e 8
    conv.i.v
    call.i draw_text 3
    popz.v
;   with (obj_player) draw_text(8, 38, string("Player at {0},{1}", x, y));
    push.i.e 7
    pushenv players_done
  players:
    push.v self.y
    push.v self.x
    push.s "Player at {0},{1}"
    conv.s.v
    call.i string 3
    push.i.e 38
    conv.i.v
    push.i.e 8
    conv.i.v
    call.i draw_text 3
    popz.v
  players_done:
    popenv players
    exit.i
