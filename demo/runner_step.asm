; obj_runner's Step, before the motion of the step: move_towards_point never
; stops by itself, so once the corner is within this step's reach the runner
; is put on it and stops; its alarm sends it on to the next corner half a
; second later.
;   if (speed > 0 && point_distance(x, y, tx, ty) <= speed) {
;     x = tx; y = ty; speed = 0; alarm[0] = 30;
;   }
    push.v self.speed
    push.i.e 0
    set.i.v gt
    bf done
    push.v self.ty
    push.v self.tx
    push.v self.y
    push.v self.x
    call.i point_distance 4
    push.v self.speed
    set.v.v le
    bf done
    push.v self.tx
    pop.v.v self.x
    push.v self.ty
    pop.v.v self.y
    push.i.e 0
    conv.i.v
    pop.v.v self.speed
    push.i.e 30
    conv.i.v
    push.i.e 0
    pop.v.v self.alarm[]
  done:
    exit.i
