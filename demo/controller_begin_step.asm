; obj_controller's Begin Step: frames += 1. Begin Step runs before the
; alarms, so the summary of the alarm counts the frame it runs in. The
; controller is persistent: the count goes on across the room switch.
    push.v self.frames
    push.i.e 1
    add.i.v
    pop.v.v self.frames
    exit.i
