; obj_ball_left's Collision with obj_ball_right. The balls are discs with
; precise masks: their boxes overlap a few steps before the discs touch, and
; only then does the event run.
;   show_debug_message("demo: precise collision of {0} with {1} at x {2} and {3}", id, other.id, x, other.x);
;   audio_play_sound(snd_bounce, 1, false);   (snd_bounce is sound 0)
;   effect_create_above(ef_explosion, x, y, 1, $0080FF);   (a medium orange explosion)
;   instance_destroy(other.id);
;   instance_destroy();
    push.v other.x
    push.v self.x
    push.v other.id
    push.v self.id
    push.s "demo: precise collision of {0} with {1} at x {2} and {3}"
    conv.s.v
    call.i show_debug_message 5
    popz.v
    push.i.e 0
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i audio_play_sound 3
    popz.v
    push.i 33023
    conv.i.v
    push.i.e 1
    conv.i.v
    push.v self.y
    push.v self.x
    push.i.e 0
    conv.i.v
    call.i effect_create_above 5
    popz.v
    push.v other.id
    call.i instance_destroy 1
    popz.v
    call.i instance_destroy 0
    popz.v
    exit.i
