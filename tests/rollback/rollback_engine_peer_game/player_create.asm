; obj_player's Create (player_id is set before it runs):
;   x = 100 + 50 * player_id; y = 100; steps = 0;
    push.v self.player_id
    push.i.e 50
    mul.i.v
    push.i.e 100
    add.i.v
    pop.v.v self.x
    push.i.e 100
    conv.i.v
    pop.v.v self.y
    push.i.e 0
    conv.i.v
    pop.v.v self.steps
    exit.i
