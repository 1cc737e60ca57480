; obj_lab's Alarm 0, once a second of game time: where the ball and the
; crates are.
;   seconds += 1;
    push.v self.seconds
    push.i.e 1
    add.i.v
    pop.v.v self.seconds
;   with (obj_roller) show_debug_message("physics: second {0}: ball at {1},{2}", other.seconds, x, y);
    push.i.e 10
    pushenv balls_done
  balls:
    push.v self.y
    push.v self.x
    push.v other.seconds
    push.s "physics: second {0}: ball at {1},{2}"
    conv.s.v
    call.i show_debug_message 4
    popz.v
  balls_done:
    popenv balls
;   with (obj_crate) show_debug_message("physics:   crate {0} at {1},{2}, angle {3}", id, x, y, image_angle);
    push.i.e 9
    pushenv crates_done
  crates:
    push.v self.image_angle
    push.v self.y
    push.v self.x
    push.v self.id
    push.s "physics:   crate {0} at {1},{2}, angle {3}"
    conv.s.v
    call.i show_debug_message 5
    popz.v
  crates_done:
    popenv crates
;   with (obj_floater) show_debug_message("physics:   floater {0} at {1},{2}", id, x, y);
    push.i.e 16
    pushenv floaters_done
  floaters:
    push.v self.y
    push.v self.x
    push.v self.id
    push.s "physics:   floater {0} at {1},{2}"
    conv.s.v
    call.i show_debug_message 4
    popz.v
  floaters_done:
    popenv floaters
;   show_debug_message("physics:   water: {0} drops", physics_particle_count());
    call.i physics_particle_count 0
    push.s "physics:   water: {0} drops"
    conv.s.v
    call.i show_debug_message 2
    popz.v
;   if (!global.demo_play && seconds == 4) { game_end(); exit; }   (the timed run)
    push.v global.demo_play
    conv.v.b
    bt again
    push.v self.seconds
    push.i.e 4
    set.i.v eq
    bf again
    call.i game_end 0
    popz.v
    exit.i
;   with (obj_roller) if (x > 400) { phy_position_x = 260; phy_position_y = 352;
;                                    phy_linear_velocity_x = 0; phy_linear_velocity_y = 0; }
;   (in a window the ball that rolled most of the way down starts again at
;   the ramp's top)
  again:
    push.i.e 10
    pushenv back_done
  back:
    push.v self.x
    push.i 400
    set.i.v gt
    bf back_done
    push.i 260
    conv.i.v
    pop.v.v self.phy_position_x
    push.i 352
    conv.i.v
    pop.v.v self.phy_position_y
    push.i.e 0
    conv.i.v
    pop.v.v self.phy_linear_velocity_x
    push.i.e 0
    conv.i.v
    pop.v.v self.phy_linear_velocity_y
  back_done:
    popenv back
;   alarm[0] = room_speed;
    push.v builtin.room_speed
    push.i.e 0
    pop.v.v self.alarm[]
    exit.i
