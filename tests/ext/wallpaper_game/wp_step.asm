; obj_wp's Step.
;   frames += 1; if (frames > limit) { game_end(); exit; }
    push.v self.frames
    push.i.e 1
    add.i.v
    pop.v.v self.frames
    push.v self.frames
    push.v self.limit
    set.v.v gt
    bf running
    call.i game_end 0
    popz.v
    exit.i
  running:
;   x = window_mouse_get_x(); y = window_mouse_get_y();
    call.i window_mouse_get_x 0
    pop.v.v self.x
    call.i window_mouse_get_y 0
    pop.v.v self.y
;   if (x != lx || y != ly) { show_debug_message("wp: mouse {0} {1} at {2}", x, y, frames); lx = x; ly = y; }
    push.v self.x
    push.v self.lx
    set.v.v ne
    bt moved
    push.v self.y
    push.v self.ly
    set.v.v ne
    bf still
  moved:
    push.v self.frames
    push.v self.y
    push.v self.x
    push.s "wp: mouse {0} {1} at {2}"
    conv.s.v
    call.i show_debug_message 4
    popz.v
    push.v self.x
    pop.v.v self.lx
    push.v self.y
    pop.v.v self.ly
;   if (x == 130) game_end();   (the desktop-mouse test's last move)
    push.v self.x
    push.i.e 130
    set.i.v eq
    bf still
    call.i game_end 0
    popz.v
  still:
;   if (mouse_check_button_pressed(1)) show_debug_message("wp: press {0} {1}", x, y);
    push.i.e 1
    conv.i.v
    call.i mouse_check_button_pressed 1
    conv.v.b
    bf done
    push.v self.y
    push.v self.x
    push.s "wp: press {0} {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
  done:
    exit.i
