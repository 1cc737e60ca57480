; obj_controller's Game End:
;   show_debug_message("demo: game end after {0} frames in {1} rooms", frames, rooms);
    push.v self.rooms
    push.v self.frames
    push.s "demo: game end after {0} frames in {1} rooms"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    exit.i
