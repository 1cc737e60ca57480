; obj_net's Step (the client): 20 framed packets a step until 1,000 are
; sent, each of (sent * 997) mod 200000 + 1 bytes with its number in front;
; then, once the raw connection is up, 100 raw packets of 1,000 bytes.
    push.v self.role
    push.s "server"
    set.s.v eq
    bt done
;   if (connected != 0) { show_debug_message("net: connect failed"); game_end(1); exit; }
    push.v self.connected
    push.i.e 0
    set.i.v ne
    bf ok
    push.s "net: connect failed"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.d 1
    conv.d.v
    call.i game_end 1
    popz.v
    exit.i
  ok:
    push.i.e 0
    conv.i.v
    pop.v.v self.n
  loop:
    push.v self.sent
    push.i.e 1000
    set.i.v ge
    bt rawpart
    push.v self.n
    push.i.e 20
    set.i.v ge
    bt done
;   size = (sent * 997) mod 200000 + 1;
    push.v self.sent
    push.i.e 997
    mul.i.v
    push.d 200000
    mod.d.v
    push.i.e 1
    add.i.v
    pop.v.v self.size
;   buffer_poke(buf, 0, buffer_u32, sent);
    push.v self.sent
    push.i.e 5
    conv.i.v
    push.i.e 0
    conv.i.v
    push.v self.buf
    call.i buffer_poke 4
    popz.v
;   sentcrc += buffer_crc32(buf, 0, size);
    push.v self.sentcrc
    push.v self.size
    push.i.e 0
    conv.i.v
    push.v self.buf
    call.i buffer_crc32 3
    add.v.v
    pop.v.v self.sentcrc
;   network_send_packet(s1, buf, size);
    push.v self.size
    push.v self.buf
    push.v self.s1
    call.i network_send_packet 3
    popz.v
    push.v self.sent
    push.i.e 1
    add.i.v
    pop.v.v self.sent
    push.v self.n
    push.i.e 1
    add.i.v
    pop.v.v self.n
    b loop
  rawpart:
;   if (rawok == 1 && rawsent < 100) { network_send_raw(s2, buf, 1000); rawsent += 1; }
    push.v self.rawok
    push.i.e 1
    set.i.v eq
    bf done
    push.v self.rawsent
    push.i.e 100
    set.i.v lt
    bf done
    push.i.e 1000
    conv.i.v
    push.v self.buf
    push.v self.s2
    call.i network_send_raw 3
    popz.v
    push.v self.rawsent
    push.i.e 1
    add.i.v
    pop.v.v self.rawsent
  done:
    exit.i
