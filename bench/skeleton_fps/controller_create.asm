; obj_bench's Create: reads the run's settings from the environment and
; makes the 300 instances on the "Instances" layer.
;   seconds = real(environment_get_variable("SKELETON_FPS_SECONDS")), 10 if unset;
    push.s "SKELETON_FPS_SECONDS"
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
;   kind = obj_fan (1), or obj_quads (2) when SKELETON_FPS_MODE is "sprite";
    push.i.e 1
    conv.i.v
    pop.v.v self.kind
    push.s "SKELETON_FPS_MODE"
    conv.s.v
    call.i environment_get_variable 1
    push.s "sprite"
    conv.s.v
    set.v.v eq
    bf kind_set
    push.i.e 2
    conv.i.v
    pop.v.v self.kind
  kind_set:
;   frames = -1; global.frames = 0;   (the first Begin Step starts the clock)
    push.i.e -1
    conv.i.v
    pop.v.v self.frames
    push.i.e 0
    conv.i.v
    pop.v.v global.frames
;   global.member_next = 0;   (each member's Create takes the next number)
    push.i.e 0
    conv.i.v
    pop.v.v global.member_next
;   for (i = 0; i < 300; i += 1) instance_create_layer(0, 0, "Instances", kind);
    push.i.e 0
    conv.i.v
    pop.v.v self.i
  make:
    push.v self.i
    push.i 300
    set.i.v lt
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
    exit.i
