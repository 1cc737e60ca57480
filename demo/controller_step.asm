; obj_controller's Step: the player, a point the controller carries from
; room to room (px, py), moves 4 pixels a step with the arrow key held
; last (keyboard_key: 37 left, 38 up, 39 right, 40 down), and up to 4
; pixels a step with the left stick of gamepad 0 when one is connected.
;   switch (keyboard_key) { case 37: px -= 4; ... }
    push.v builtin.keyboard_key
    push.i.e 37
    set.i.v eq
    bf not_left
    push.v self.px
    push.i.e 4
    sub.i.v
    pop.v.v self.px
  not_left:
    push.v builtin.keyboard_key
    push.i.e 39
    set.i.v eq
    bf not_right
    push.v self.px
    push.i.e 4
    add.i.v
    pop.v.v self.px
  not_right:
    push.v builtin.keyboard_key
    push.i.e 38
    set.i.v eq
    bf not_up
    push.v self.py
    push.i.e 4
    sub.i.v
    pop.v.v self.py
  not_up:
    push.v builtin.keyboard_key
    push.i.e 40
    set.i.v eq
    bf not_down
    push.v self.py
    push.i.e 4
    add.i.v
    pop.v.v self.py
  not_down:
;   if (gamepad_is_connected(0)) {
;     gamepad_set_axis_deadzone(0, 0.2);   (a stick at rest reads as 0)
;     px += gamepad_axis_value(0, gp_axislh) * 4;
;     py += gamepad_axis_value(0, gp_axislv) * 4;
;   }
    push.i.e 0
    conv.i.v
    call.i gamepad_is_connected 1
    conv.v.b
    bf no_pad
    push.d 0.2
    conv.d.v
    push.i.e 0
    conv.i.v
    call.i gamepad_set_axis_deadzone 2
    popz.v
    push.v self.px
    push.i 32785
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i gamepad_axis_value 2
    push.i.e 4
    mul.i.v
    add.v.v
    pop.v.v self.px
    push.v self.py
    push.i 32786
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i gamepad_axis_value 2
    push.i.e 4
    mul.i.v
    add.v.v
    pop.v.v self.py
  no_pad:
    exit.i
