; obj_quads' Draw: the 30 quads a skeleton of the other scene draws, each a
; draw_sprite_ext of the 16 x 16 sprite turned by its own angle.
;   for (k = 0; k < 30; k += 1)
;     draw_sprite_ext(spr_quad, 0, x + k, y, 1, 1, (global.frames * 6 + k * 12) mod 360, c_white, 1);
    push.i.e 0
    conv.i.v
    pop.v.v self.k
  next:
    push.v self.k
    push.i.e 30
    set.i.v lt
    bf drawn
    push.i.e 1
    conv.i.v
    push.i 16777215
    conv.i.v
    push.v global.frames
    push.i.e 6
    mul.i.v
    push.v self.k
    push.i.e 12
    mul.i.v
    add.v.v
    push.i 360
    mod.i.v
    push.i.e 1
    conv.i.v
    push.i.e 1
    conv.i.v
    push.v self.y
    push.v self.x
    push.v self.k
    add.v.v
    push.i.e 0
    conv.i.v
    push.i.e 1
    conv.i.v
    call.i draw_sprite_ext 9
    popz.v
    push.v self.k
    push.i.e 1
    add.i.v
    pop.v.v self.k
    b next
  drawn:
    exit.i
