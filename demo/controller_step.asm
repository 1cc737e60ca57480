; obj_controller's Step: the player, a point the controller carries from
; room to room (px, py), moves 4 pixels a step with the arrow key held
; last (keyboard_key: 37 left, 38 up, 39 right, 40 down).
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
    exit.i
