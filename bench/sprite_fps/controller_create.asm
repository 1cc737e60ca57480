; obj_bench's Create: reads the run's settings from the environment and
; makes the sprites on the "Instances" layer.
;   count = real(environment_get_variable("SPRITE_FPS_COUNT")), 1000 if unset;
    push.s "SPRITE_FPS_COUNT"
    conv.s.v
    call.i environment_get_variable 1
    pop.v.v self.text
    push.i 1000
    conv.i.v
    pop.v.v self.count
    push.v self.text
    push.s ""
    conv.s.v
    set.v.v eq
    bt count_set
    push.v self.text
    call.i real 1
    pop.v.v self.count
  count_set:
;   seconds = real(environment_get_variable("SPRITE_FPS_SECONDS")), 10 if unset;
    push.s "SPRITE_FPS_SECONDS"
    conv.s.v
    call.i environment_get_variable 1
    pop.v.v self.text
    push.i.e 10
    conv.i.v
    pop.v.v self.seconds
    push.v self.text
    push.s ""
    conv.s.v
    set.v.v eq
    bt seconds_set
    push.v self.text
    call.i real 1
    pop.v.v self.seconds
  seconds_set:
;   kind = obj_sprite (1), or obj_sprite_drawn (2) when SPRITE_FPS_DRAWN is "1";
    push.i.e 1
    conv.i.v
    pop.v.v self.kind
    push.s "SPRITE_FPS_DRAWN"
    conv.s.v
    call.i environment_get_variable 1
    push.s "1"
    conv.s.v
    set.v.v eq
    bf kind_set
    push.i.e 2
    conv.i.v
    pop.v.v self.kind
  kind_set:
;   frames = -1;   (the first Begin Step starts the clock)
    push.i.e -1
    conv.i.v
    pop.v.v self.frames
;   global.sprite_next = 0;   (each sprite's Create takes the next number)
    push.i.e 0
    conv.i.v
    pop.v.v global.sprite_next
;   for (i = 0; i < count; i += 1) instance_create_layer(0, 0, "Instances", kind);
    push.i.e 0
    conv.i.v
    pop.v.v self.i
  make:
    push.v self.i
    push.v self.count
    set.v.v lt
    bf made
    push.v self.kind
    push.s "Instances"
    conv.s.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i instance_create_layer 4
    popz.v
    push.v self.i
    push.i.e 1
    add.i.v
    pop.v.v self.i
    b make
  made:
;   show_debug_message("sprite fps: {0} sprites", count);
    push.v self.count
    push.s "sprite fps: {0} sprites"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    exit.i
