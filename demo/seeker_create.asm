; obj_seeker's Create: a motion grid of 20 x 15 cells of 32 pixels over the
; room with a wall across most of it, a path round the wall into pth_route
; (diagonals allowed) and the path started at 4 pixels a step; at either
; end of the path the seeker turns back.
;   grid = mp_grid_create(0, 0, 20, 15, 32, 32);
    push.i.e 32
    conv.i.v
    push.i.e 32
    conv.i.v
    push.i.e 15
    conv.i.v
    push.i.e 20
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i mp_grid_create 6
    pop.v.v self.grid
;   mp_grid_add_rectangle(grid, 288, 64, 319, 479);
    push.i.e 479
    conv.i.v
    push.i.e 319
    conv.i.v
    push.i.e 64
    conv.i.v
    push.i.e 288
    conv.i.v
    push.v self.grid
    call.i mp_grid_add_rectangle 5
    popz.v
;   found = mp_grid_path(grid, pth_route, x, y, 600, 40, 1);
    push.i.e 1
    conv.i.v
    push.i.e 40
    conv.i.v
    push.i.e 600
    conv.i.v
    push.v self.y
    push.v self.x
    push.i.e 0
    conv.i.v
    push.v self.grid
    call.i mp_grid_path 7
    pop.v.v self.found
;   show_debug_message("demo: seeker {0}: motion grid {1}, path round the wall found {2}", id, grid, found);
    push.v self.found
    push.v self.grid
    push.v self.id
    push.s "demo: seeker {0}: motion grid {1}, path round the wall found {2}"
    conv.s.v
    call.i show_debug_message 4
    popz.v
;   path_start(pth_route, 4, path_action_reverse, 1);   (back and forth for ever)
    push.i.e 1
    conv.i.v
    push.i.e 3
    conv.i.v
    push.i.e 4
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i path_start 4
    popz.v
    exit.i
