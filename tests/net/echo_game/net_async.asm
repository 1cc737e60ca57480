; obj_net's Async Networking event.
;   t = async_load[? "type"]; eid = async_load[? "id"];
    push.s "type"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    pop.v.v self.t
    push.s "id"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    pop.v.v self.eid
    push.v self.role
    push.s "server"
    set.s.v eq
    bf clientside
; ---- The server ----
;   if (t == 1) { if (eid == rawsrv) rawclient = async_load[? "socket"]; exit; }
    push.v self.t
    push.i.e 1
    set.i.v eq
    bf s_not1
    push.v self.eid
    push.v self.rawsrv
    set.v.v eq
    bf out
    push.s "socket"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    pop.v.v self.rawclient
    exit.i
  s_not1:
;   if (t == 2) { disconnects += 1; if (disconnects == 2) { print; game_end(); } exit; }
    push.v self.t
    push.i.e 2
    set.i.v eq
    bf s_not2
    push.v self.disconnects
    push.i.e 1
    add.i.v
    pop.v.v self.disconnects
    push.v self.disconnects
    push.i.e 2
    set.i.v eq
    bf out
    push.v self.rawbytes
    push.v self.crc
    push.v self.bytes
    push.v self.got
    push.s "net: received {0} packets {1} bytes crc {2} raw {3}"
    conv.s.v
    call.i show_debug_message 5
    popz.v
    call.i game_end 0
    popz.v
    exit.i
  s_not2:
;   if (t != 3) exit;
    push.v self.t
    push.i.e 3
    set.i.v eq
    bf out
    push.s "buffer"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    pop.v.v self.b
    push.s "size"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    pop.v.v self.size
;   if (eid == rawclient) { network_send_raw(eid, b, size); rawbytes += size; exit; }
    push.v self.eid
    push.v self.rawclient
    set.v.v eq
    bf s_framed
    push.v self.size
    push.v self.b
    push.v self.eid
    call.i network_send_raw 3
    popz.v
    push.v self.rawbytes
    push.v self.size
    add.v.v
    pop.v.v self.rawbytes
    exit.i
  s_framed:
;   network_send_packet(eid, b, size); got += 1; bytes += size; crc += buffer_crc32(b, 0, size);
    push.v self.size
    push.v self.b
    push.v self.eid
    call.i network_send_packet 3
    popz.v
    b count
; ---- The client ----
  clientside:
;   if (t == 4) { if (async_load[? "succeeded"] == 1) rawok = 1; exit; }
    push.v self.t
    push.i.e 4
    set.i.v eq
    bf c_not4
    push.s "succeeded"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    pop.v.v self.rawok
    push.v self.rawok
    push.s "net: raw connect {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    exit.i
  c_not4:
    push.v self.t
    push.i.e 3
    set.i.v eq
    bf out
    push.s "buffer"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    pop.v.v self.b
    push.s "size"
    conv.s.v
    push.v builtin.async_load
    call.i ds_map_find_value 2
    pop.v.v self.size
;   if (eid == s2) rawbytes += size; else count it as a framed packet.
    push.v self.eid
    push.v self.s2
    set.v.v eq
    bf count
    push.v self.rawbytes
    push.v self.size
    add.v.v
    pop.v.v self.rawbytes
    b finish
  count:
    push.v self.got
    push.i.e 1
    add.i.v
    pop.v.v self.got
    push.v self.bytes
    push.v self.size
    add.v.v
    pop.v.v self.bytes
    push.v self.crc
    push.v self.size
    push.i.e 0
    conv.i.v
    push.v self.b
    call.i buffer_crc32 3
    add.v.v
    pop.v.v self.crc
    push.v self.role
    push.s "server"
    set.s.v eq
    bt out
  finish:
;   The client ends when all came back: 1,000 packets and 100,000 raw bytes.
    push.v self.got
    push.i.e 1000
    set.i.v eq
    bf out
    push.v self.rawbytes
    push.d 100000
    set.d.v eq
    bf out
    push.v self.rawbytes
    push.v self.crc
    push.v self.bytes
    push.v self.got
    push.s "net: received {0} packets {1} bytes crc {2} raw {3}"
    conv.s.v
    call.i show_debug_message 5
    popz.v
    push.v self.sentcrc
    push.s "net: sent crc {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    push.v self.s1
    call.i network_destroy 1
    popz.v
    push.v self.s2
    call.i network_destroy 1
    popz.v
    call.i game_end 0
    popz.v
  out:
    exit.i
