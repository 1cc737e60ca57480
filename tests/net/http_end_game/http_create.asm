; obj_http's Create: three GETs of the URL the environment names, then
; the frame count.
;   url = environment_get_variable("HTTP_URL");
    push.s "HTTP_URL"
    conv.s.v
    call.i environment_get_variable 1
    pop.v.v self.url
;   http_get(url); http_get(url); http_get(url);
    push.v self.url
    call.i http_get 1
    popz.v
    push.v self.url
    call.i http_get 1
    popz.v
    push.v self.url
    call.i http_get 1
    popz.v
    push.s "http: three requests started"
    conv.s.v
    call.i show_debug_message 1
    popz.v
;   frames = 0;
    push.i.e 0
    conv.i.v
    pop.v.v self.frames
    exit.i
