; obj_net's Create: the role and port from the environment, the counters,
; then the servers or the client's two connections.
;   role = environment_get_variable("NET_ROLE");
;   port = real(environment_get_variable("NET_PORT"));
    push.s "NET_ROLE"
    conv.s.v
    call.i environment_get_variable 1
    pop.v.v self.role
    push.s "NET_PORT"
    conv.s.v
    call.i environment_get_variable 1
    call.i real 1
    pop.v.v self.port
;   got = 0; bytes = 0; crc = 0; rawbytes = 0; sent = 0; sentcrc = 0;
;   rawsent = 0; rawok = 0; disconnects = 0; rawclient = -1;
    push.i.e 0
    conv.i.v
    pop.v.v self.got
    push.i.e 0
    conv.i.v
    pop.v.v self.bytes
    push.i.e 0
    conv.i.v
    pop.v.v self.crc
    push.i.e 0
    conv.i.v
    pop.v.v self.rawbytes
    push.i.e 0
    conv.i.v
    pop.v.v self.sent
    push.i.e 0
    conv.i.v
    pop.v.v self.sentcrc
    push.i.e 0
    conv.i.v
    pop.v.v self.rawsent
    push.i.e 0
    conv.i.v
    pop.v.v self.rawok
    push.i.e 0
    conv.i.v
    pop.v.v self.disconnects
    push.i.e -1
    conv.i.v
    pop.v.v self.rawclient
;   if (role == "server") {
;     srv = network_create_server(0, port, 4);
;     rawsrv = network_create_server_raw(0, port + 1, 4);
;     show_debug_message("net: server {0} {1}", srv, rawsrv);
;     exit;
;   }
    push.v self.role
    push.s "server"
    set.s.v eq
    bf client
    push.i.e 4
    conv.i.v
    push.v self.port
    push.i.e 0
    conv.i.v
    call.i network_create_server 3
    pop.v.v self.srv
    push.i.e 4
    conv.i.v
    push.v self.port
    push.i.e 1
    add.i.v
    push.i.e 0
    conv.i.v
    call.i network_create_server_raw 3
    pop.v.v self.rawsrv
    push.v self.rawsrv
    push.v self.srv
    push.s "net: server {0} {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    exit.i
  client:
;   s1 = network_create_socket(0);
;   connected = network_connect(s1, "127.0.0.1", port);
    push.i.e 0
    conv.i.v
    call.i network_create_socket 1
    pop.v.v self.s1
    push.v self.port
    push.s "127.0.0.1"
    conv.s.v
    push.v self.s1
    call.i network_connect 3
    pop.v.v self.connected
;   s2 = network_create_socket(0);
;   network_connect_raw_async(s2, "127.0.0.1", port + 1);
    push.i.e 0
    conv.i.v
    call.i network_create_socket 1
    pop.v.v self.s2
    push.v self.port
    push.i.e 1
    add.i.v
    push.s "127.0.0.1"
    conv.s.v
    push.v self.s2
    call.i network_connect_raw_async 3
    popz.v
;   buf = buffer_create(200000, buffer_fixed, 1);
;   buffer_fill(buf, 0, buffer_u8, 7, 200000);
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    push.d 200000
    conv.d.v
    call.i buffer_create 3
    pop.v.v self.buf
    push.d 200000
    conv.d.v
    push.i.e 7
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    push.v self.buf
    call.i buffer_fill 5
    popz.v
    push.v self.connected
    push.s "net: client connected {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    exit.i
