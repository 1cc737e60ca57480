; A member's Create (both kinds): its place follows from its number, as the
; recording-device bench's; a skeleton plays its turning animation.
;   n = global.member_next; global.member_next = n + 1;
    push.v global.member_next
    pop.v.v self.n
    push.v self.n
    push.i.e 1
    add.i.v
    pop.v.v global.member_next
;   x = 48 + (n * 37) mod 1180; y = 48 + (n * 23) mod 620;
    push.v self.n
    push.i.e 37
    mul.i.v
    push.i 1180
    mod.i.v
    push.i.e 48
    add.i.v
    pop.v.v self.x
    push.v self.n
    push.i.e 23
    mul.i.v
    push.i 620
    mod.i.v
    push.i.e 48
    add.i.v
    pop.v.v self.y
;   if (sprite_index == spr_fan) skeleton_animation_set("spin");
    push.v self.sprite_index
    push.i.e 0
    set.i.v eq
    bf done
    push.s "spin"
    conv.s.v
    call.i skeleton_animation_set 1
    popz.v
  done:
    exit.i
