-- The physics bench's scene in love.physics: 2,000 dynamic 8 x 8 boxes
-- falling into a walled bin (50 columns of 40 rows 10 pixels apart, every
-- other row 1.5 pixels over), 10 pixels a metre, gravity 10 m/s^2 down,
-- density 1, friction 0.3, 600 steps of 1/60 s with 10 velocity and 10
-- position iterations, each step's positions read. Prints
-- "love physics: FRAMES frames in MS ms".
function love.load()
  local columns, rows, spacing, half = 50, 40, 10, 4
  local left, right, floor, wall = 0, columns * spacing + 20, 1000, 10
  love.physics.setMeter(10)
  local world = love.physics.newWorld(0, 10 * 10, true)
  local function block(x, y, hw, hh, dynamic)
    local body = love.physics.newBody(world, x, y, dynamic and "dynamic" or "static")
    local fixture = love.physics.newFixture(body, love.physics.newRectangleShape(2 * hw, 2 * hh), dynamic and 1 or 0)
    fixture:setFriction(0.3)
    return body
  end
  block((left + right) / 2, floor + wall, (right - left) / 2 + wall, wall, false)
  block(left - wall, floor / 2, wall, floor / 2, false)
  block(right + wall, floor / 2, wall, floor / 2, false)
  local bodies = {}
  for r = 0, rows - 1 do
    for c = 0, columns - 1 do
      bodies[#bodies + 1] = block(left + 15 + c * spacing + (r % 2) * 1.5, 100 + r * spacing, half, half, true)
    end
  end
  local positions = {}
  local frames = 600
  local t0 = love.timer.getTime()
  for f = 1, frames do
    world:update(1 / 60, 10, 10)
    local k = 1
    for i = 1, #bodies do
      local b = bodies[i]
      local x, y = b:getPosition()
      positions[k], positions[k + 1], positions[k + 2] = x, y, b:getAngle()
      k = k + 3
    end
  end
  local ms = (love.timer.getTime() - t0) * 1000
  io.write(string.format("love physics: %d frames in %.3f ms\n", frames, ms))
  io.flush()
  love.event.quit(0)
end
