; The controller's own sequence, built by script when the first room starts
; and played beside the sign's (the data file's): a ball on the Decor layer
; that slides along the bottom of the room, below the view's first frames.
; A graphic track with a position track of two keyframes: the first (frame
; 0, 120 frames long) takes x from a curve made by animcurve_create, the
; second (frame 120) holds the end. Returns the sequence element.
;   var seq = sequence_create();
;   seq.length = 120; seq.playbackSpeedType = 1; seq.playbackSpeed = 1; seq.loopmode = 0;
    call.i sequence_create 0
    pop.v.v local.seq
    push.i.e 120
    conv.i.v
    push.v local.seq
    pop.v.v stacktop.length
    push.i.e 1
    conv.i.v
    push.v local.seq
    pop.v.v stacktop.playbackSpeedType
    push.i.e 1
    conv.i.v
    push.v local.seq
    pop.v.v stacktop.playbackSpeed
    push.i.e 0
    conv.i.v
    push.v local.seq
    pop.v.v stacktop.loopmode
;   var ball = sequence_track_new(seqtracktype_graphic); ball.name = "ball";
    push.i.e 1
    conv.i.v
    call.i sequence_track_new 1
    pop.v.v local.ball
    push.s "ball"
    conv.s.v
    push.v local.ball
    pop.v.v stacktop.name
;   var sprite = sequence_keyframedata_new(seqtracktype_graphic); sprite.channel = 0; sprite.spriteIndex = spr_ball;
    push.i.e 1
    conv.i.v
    call.i sequence_keyframedata_new 1
    pop.v.v local.sprite
    push.i.e 0
    conv.i.v
    push.v local.sprite
    pop.v.v stacktop.channel
    push.i.e 3
    conv.i.v
    push.v local.sprite
    pop.v.v stacktop.spriteIndex
;   var shown = sequence_keyframe_new(seqtracktype_graphic); shown.frame = 0; shown.length = 120;
;   shown.channels = [sprite]; ball.keyframes = [shown];
    push.i.e 1
    conv.i.v
    call.i sequence_keyframe_new 1
    pop.v.v local.shown
    push.i.e 0
    conv.i.v
    push.v local.shown
    pop.v.v stacktop.frame
    push.i.e 120
    conv.i.v
    push.v local.shown
    pop.v.v stacktop.length
    push.v local.sprite
    push.i.e 0
    pop.v.v local.shown_channels[]
    push.v local.shown_channels
    push.v local.shown
    pop.v.v stacktop.channels
    push.v local.shown
    push.i.e 0
    pop.v.v local.ball_keys[]
    push.v local.ball_keys
    push.v local.ball
    pop.v.v stacktop.keyframes
;   var curve = animcurve_create(); var ch = animcurve_channel_new();
;   (x: 560 at the start, 680 half-way, 720 at the end)
    call.i animcurve_create 0
    pop.v.v local.curve
    call.i animcurve_channel_new 0
    pop.v.v local.ch
;   var p0 = animcurve_point_new(); p0.posx = 0; p0.value = 560;
    call.i animcurve_point_new 0
    pop.v.v local.p0
    push.i.e 0
    conv.i.v
    push.v local.p0
    pop.v.v stacktop.posx
    push.i.e 560
    conv.i.v
    push.v local.p0
    pop.v.v stacktop.value
;   var p1 = animcurve_point_new(); p1.posx = 0.5; p1.value = 680;
    call.i animcurve_point_new 0
    pop.v.v local.p1
    push.d 0.5
    conv.d.v
    push.v local.p1
    pop.v.v stacktop.posx
    push.i.e 680
    conv.i.v
    push.v local.p1
    pop.v.v stacktop.value
;   var p2 = animcurve_point_new(); p2.posx = 1; p2.value = 720;
    call.i animcurve_point_new 0
    pop.v.v local.p2
    push.i.e 1
    conv.i.v
    push.v local.p2
    pop.v.v stacktop.posx
    push.i.e 720
    conv.i.v
    push.v local.p2
    pop.v.v stacktop.value
;   ch.points = [p0, p1, p2]; curve.channels = [ch];
    push.v local.p0
    push.i.e 0
    pop.v.v local.points[]
    push.v local.p1
    push.i.e 1
    pop.v.v local.points[]
    push.v local.p2
    push.i.e 2
    pop.v.v local.points[]
    push.v local.points
    push.v local.ch
    pop.v.v stacktop.points
    push.v local.ch
    push.i.e 0
    pop.v.v local.curve_channels[]
    push.v local.curve_channels
    push.v local.curve
    pop.v.v stacktop.channels
;   var pos = sequence_track_new(seqtracktype_real); pos.name = "position"; pos.interpolation = 1;
    push.i.e 3
    conv.i.v
    call.i sequence_track_new 1
    pop.v.v local.pos
    push.s "position"
    conv.s.v
    push.v local.pos
    pop.v.v stacktop.name
    push.i.e 1
    conv.i.v
    push.v local.pos
    pop.v.v stacktop.interpolation
;   var x0 = sequence_keyframedata_new(seqtracktype_real); x0.channel = 0; x0.curve = curve;
    push.i.e 3
    conv.i.v
    call.i sequence_keyframedata_new 1
    pop.v.v local.x0
    push.i.e 0
    conv.i.v
    push.v local.x0
    pop.v.v stacktop.channel
    push.v local.curve
    push.v local.x0
    pop.v.v stacktop.curve
;   var y0 = sequence_keyframedata_new(seqtracktype_real); y0.channel = 1; y0.value = 880;
    push.i.e 3
    conv.i.v
    call.i sequence_keyframedata_new 1
    pop.v.v local.y0
    push.i.e 1
    conv.i.v
    push.v local.y0
    pop.v.v stacktop.channel
    push.i.e 880
    conv.i.v
    push.v local.y0
    pop.v.v stacktop.value
;   var start = sequence_keyframe_new(seqtracktype_real); start.frame = 0; start.length = 120;
;   start.channels = [x0, y0];
    push.i.e 3
    conv.i.v
    call.i sequence_keyframe_new 1
    pop.v.v local.start
    push.i.e 0
    conv.i.v
    push.v local.start
    pop.v.v stacktop.frame
    push.i.e 120
    conv.i.v
    push.v local.start
    pop.v.v stacktop.length
    push.v local.x0
    push.i.e 0
    pop.v.v local.start_channels[]
    push.v local.y0
    push.i.e 1
    pop.v.v local.start_channels[]
    push.v local.start_channels
    push.v local.start
    pop.v.v stacktop.channels
;   var x1 = sequence_keyframedata_new(seqtracktype_real); x1.channel = 0; x1.value = 720;
;   var y1 = sequence_keyframedata_new(seqtracktype_real); y1.channel = 1; y1.value = 880;
    push.i.e 3
    conv.i.v
    call.i sequence_keyframedata_new 1
    pop.v.v local.x1
    push.i.e 0
    conv.i.v
    push.v local.x1
    pop.v.v stacktop.channel
    push.i.e 720
    conv.i.v
    push.v local.x1
    pop.v.v stacktop.value
    push.i.e 3
    conv.i.v
    call.i sequence_keyframedata_new 1
    pop.v.v local.y1
    push.i.e 1
    conv.i.v
    push.v local.y1
    pop.v.v stacktop.channel
    push.i.e 880
    conv.i.v
    push.v local.y1
    pop.v.v stacktop.value
;   var last = sequence_keyframe_new(seqtracktype_real); last.frame = 120; last.length = 1; last.channels = [x1, y1];
    push.i.e 3
    conv.i.v
    call.i sequence_keyframe_new 1
    pop.v.v local.last
    push.i.e 120
    conv.i.v
    push.v local.last
    pop.v.v stacktop.frame
    push.i.e 1
    conv.i.v
    push.v local.last
    pop.v.v stacktop.length
    push.v local.x1
    push.i.e 0
    pop.v.v local.last_channels[]
    push.v local.y1
    push.i.e 1
    pop.v.v local.last_channels[]
    push.v local.last_channels
    push.v local.last
    pop.v.v stacktop.channels
;   pos.keyframes = [start, last]; ball.tracks = [pos]; seq.tracks = [ball];
    push.v local.start
    push.i.e 0
    pop.v.v local.pos_keys[]
    push.v local.last
    push.i.e 1
    pop.v.v local.pos_keys[]
    push.v local.pos_keys
    push.v local.pos
    pop.v.v stacktop.keyframes
    push.v local.pos
    push.i.e 0
    pop.v.v local.ball_tracks[]
    push.v local.ball_tracks
    push.v local.ball
    pop.v.v stacktop.tracks
    push.v local.ball
    push.i.e 0
    pop.v.v local.seq_tracks[]
    push.v local.seq_tracks
    push.v local.seq
    pop.v.v stacktop.tracks
;   return layer_sequence_create("Decor", 0, 0, seq);
    push.v local.seq
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.s "Decor"
    conv.s.v
    call.i layer_sequence_create 4
    ret.v
