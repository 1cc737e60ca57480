; The physics room's Collision events: none does anything; an event for a
; pair of objects is what makes their bodies collide.
    exit.i
