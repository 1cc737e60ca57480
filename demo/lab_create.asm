; obj_lab's Create (the physics room): its seconds start and its alarm is
; set to go off after one second of game time.
;   seconds = 0; alarm[0] = room_speed;
    push.i.e 0
    conv.i.v
    pop.v.v self.seconds
    push.v builtin.room_speed
    push.i.e 0
    pop.v.v self.alarm[]
;   show_debug_message("physics: {0} starts: crates above the ramp, the ball at its top", room);
    push.v builtin.room
    push.s "physics: {0} starts: crates above the ramp, the ball at its top"
    conv.s.v
    call.i show_debug_message 2
    popz.v
; The water: drops of 4 pixels' radius, at most 150 of them.
;   physics_particle_set_radius(4); physics_particle_set_max_count(150);
    push.i.e 4
    conv.i.v
    call.i physics_particle_set_radius 1
    popz.v
    push.i 150
    conv.i.v
    call.i physics_particle_set_max_count 1
    popz.v
    exit.i
