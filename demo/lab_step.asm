; obj_lab's Step: the stream pours two drops a step from the spout above the
; basin, falling at 120 pixels a second, until the particle system holds
; its maximum (set in the Create event; creation then gives -1). The drops
; leave the spout across 24 pixels (by the count so far), so that they do
; not pile up in two exact columns.
;   physics_particle_create(0, 530 + (physics_particle_count() mod 7) * 4, 260, 0, 120, $F0A040, 0.8, 1);
;   physics_particle_create(0, 532 + (physics_particle_count() mod 5) * 5, 250, 0, 120, $F0A040, 0.8, 1);
    push.i.e 1
    conv.i.v
    push.d 0.8
    conv.d.v
    push.i 15769664
    conv.i.v
    push.i.e 120
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i 260
    conv.i.v
    call.i physics_particle_count 0
    push.i.e 7
    mod.i.v
    push.i.e 4
    mul.i.v
    push.i 530
    add.i.v
    push.i.e 0
    conv.i.v
    call.i physics_particle_create 8
    popz.v
    push.i.e 1
    conv.i.v
    push.d 0.8
    conv.d.v
    push.i 15769664
    conv.i.v
    push.i.e 120
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i 250
    conv.i.v
    call.i physics_particle_count 0
    push.i.e 5
    mod.i.v
    push.i.e 5
    mul.i.v
    push.i 532
    add.i.v
    push.i.e 0
    conv.i.v
    call.i physics_particle_create 8
    popz.v
    exit.i
