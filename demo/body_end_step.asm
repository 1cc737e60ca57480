; obj_body's End Step, inherited by obj_mover: after the motion of the step
; it wraps the body round the room's edges, so its origin is always inside
; the room when the next step starts.
;   if (x >= room_width) x -= room_width; else if (x < 0) x += room_width;
    push.v self.x
    push.v builtin.room_width
    set.v.v ge
    bf x_not_past
    push.v self.x
    push.v builtin.room_width
    sub.v.v
    pop.v.v self.x
    b y_check
  x_not_past:
    push.v self.x
    push.i.e 0
    set.i.v lt
    bf y_check
    push.v self.x
    push.v builtin.room_width
    add.v.v
    pop.v.v self.x
;   if (y >= room_height) y -= room_height; else if (y < 0) y += room_height;
  y_check:
    push.v self.y
    push.v builtin.room_height
    set.v.v ge
    bf y_not_past
    push.v self.y
    push.v builtin.room_height
    sub.v.v
    pop.v.v self.y
    exit.i
  y_not_past:
    push.v self.y
    push.i.e 0
    set.i.v lt
    bf done
    push.v self.y
    push.v builtin.room_height
    add.v.v
    pop.v.v self.y
  done:
    exit.i
