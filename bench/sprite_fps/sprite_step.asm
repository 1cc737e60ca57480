; A sprite's Step: it moves and bounces off the room's edges.
;   x += dx; y += dy;
    push.v self.x
    push.v self.dx
    add.v.v
    pop.v.v self.x
    push.v self.y
    push.v self.dy
    add.v.v
    pop.v.v self.y
;   if (x < 0 || x > 1248) dx = -dx;
    push.v self.x
    push.i.e 0
    set.i.v lt
    bt flip_x
    push.v self.x
    push.i 1248
    set.i.v gt
    bf x_done
  flip_x:
    push.v self.dx
    neg.v.v
    pop.v.v self.dx
  x_done:
;   if (y < 0 || y > 688) dy = -dy;
    push.v self.y
    push.i.e 0
    set.i.v lt
    bt flip_y
    push.v self.y
    push.i 688
    set.i.v gt
    bf y_done
  flip_y:
    push.v self.dy
    neg.v.v
    pop.v.v self.dy
  y_done:
    exit.i
