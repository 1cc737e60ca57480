; obj_rb_game's Draw, once a frame (the rollback game's Update runs twice a
; frame in a sync test, Draw once): each second a summary of the game's
; frames; after two seconds the game ends.
;   frames += 1;
    push.v self.frames
    push.i.e 1
    add.i.v
    pop.v.v self.frames
;   if (frames mod 60 == 0)
    push.v self.frames
    push.i.e 60
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf done
;     show_debug_message("rollback: second {0}: frame {1}, confirmed frame {2}, {3} players, {4}",
;                        frames div 60, rollback_current_frame, rollback_confirmed_frame,
;                        instance_number(obj_rb_player), rollback_game_running);
    push.v builtin.rollback_game_running
    push.i 18
    conv.i.v
    call.i instance_number 1
    push.v builtin.rollback_confirmed_frame
    push.v builtin.rollback_current_frame
    push.v self.frames
    push.i.e 60
    div.i.v
    push.s "rollback: second {0}: frame {1}, confirmed frame {2}, {3} players, running {4}"
    conv.s.v
    call.i show_debug_message 6
    popz.v
;     if (frames == 120) game_end();
    push.v self.frames
    push.i 120
    set.i.v eq
    bf done
    call.i game_end 0
    popz.v
  done:
    exit.i
