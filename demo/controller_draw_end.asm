; obj_controller's Draw End: in the second room the video's newest frame
; on the wall at the top right.
;   if (room != 1) exit;
    push.v builtin.room
    push.i.e 1
    set.i.v eq
    bt wall
    exit.i
  wall:
;   video_frame = video_draw();
    call.i video_draw 0
    pop.v.v self.video_frame
;   if (video_frame[0] != 0) exit;
    push.i.e 0
    push.v self.video_frame[]
    push.i.e 0
    set.i.v eq
    bt show
    exit.i
  show:
;   draw_surface_stretched(video_frame[1], 400, 40, 192, 108);
    push.i 108
    conv.i.v
    push.i 192
    conv.i.v
    push.i.e 40
    conv.i.v
    push.i 400
    conv.i.v
    push.i.e 1
    push.v self.video_frame[]
    call.i draw_surface_stretched 5
    popz.v
    exit.i
