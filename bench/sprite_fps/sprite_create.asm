; A sprite's Create: its place, velocity and first frame follow from its
; number, as in main.lua.
;   n = global.sprite_next; global.sprite_next = n + 1;
    push.v global.sprite_next
    pop.v.v self.n
    push.v self.n
    push.i.e 1
    add.i.v
    pop.v.v global.sprite_next
;   x = (n * 37) mod 1248; y = (n * 91) mod 688;
    push.v self.n
    push.i.e 37
    mul.i.v
    push.i 1248
    mod.i.v
    pop.v.v self.x
    push.v self.n
    push.i.e 91
    mul.i.v
    push.i 688
    mod.i.v
    pop.v.v self.y
;   dx = 1 + n mod 4; dy = 1 + n mod 3;
    push.v self.n
    push.i.e 4
    mod.i.v
    push.i.e 1
    add.i.v
    pop.v.v self.dx
    push.v self.n
    push.i.e 3
    mod.i.v
    push.i.e 1
    add.i.v
    pop.v.v self.dy
;   if (n mod 2 == 1) dx = -dx;
    push.v self.n
    push.i.e 2
    mod.i.v
    push.i.e 1
    set.i.v eq
    bf dx_set
    push.v self.dx
    neg.v.v
    pop.v.v self.dx
  dx_set:
;   if (n mod 6 >= 3) dy = -dy;
    push.v self.n
    push.i.e 6
    mod.i.v
    push.i.e 3
    set.i.v ge
    bf dy_set
    push.v self.dy
    neg.v.v
    pop.v.v self.dy
  dy_set:
;   image_index = n mod 4;
    push.v self.n
    push.i.e 4
    mod.i.v
    pop.v.v self.image_index
    exit.i
