; obj_controller's End Step: the guide (the controller's skeleton sprite)
; walks while the player moves and idles while it stands; the mixes set in
; the Create event blend the two animations.
;   moving = 0;
;   with (obj_player) { if (x != xprevious) other.moving = 1; if (y != yprevious) other.moving = 1; }
    push.i.e 0
    conv.i.v
    pop.v.v self.moving
    push.i.e 7
    pushenv players_done
  players:
    push.v self.x
    push.v self.xprevious
    set.v.v ne
    bf x_same
    push.i.e 1
    conv.i.v
    pop.v.v other.moving
  x_same:
    push.v self.y
    push.v self.yprevious
    set.v.v ne
    bf players_done
    push.i.e 1
    conv.i.v
    pop.v.v other.moving
  players_done:
    popenv players
;   if (moving == walking) exit;
    push.v self.moving
    push.v self.walking
    set.v.v eq
    bf changed
    exit.i
  changed:
;   walking = moving;
;   if (walking) skeleton_animation_set("walk"); else skeleton_animation_set("idle");
    push.v self.moving
    pop.v.v self.walking
    push.v self.walking
    conv.v.b
    bf to_idle
    push.s "walk"
    conv.s.v
    call.i skeleton_animation_set 1
    popz.v
    exit.i
  to_idle:
    push.s "idle"
    conv.s.v
    call.i skeleton_animation_set 1
    popz.v
    exit.i
