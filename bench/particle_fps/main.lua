-- The particle bench's scene in LOVE 11, the same as game.txt's in LOVE's
-- units: a fixed step of 1/60 s a frame, 100,020 particles a second living
-- 1 s (1,667 a frame, about 100,000 live), 60 to 180 pixels a second in any
-- direction, an acceleration of 360 pixels a second squared down (0.1 a
-- frame squared), a 4 x 4 disc, orange fading to transparent blue. It counts
-- 200 frames from the first one, prints
--   "love particles: FRAMES frames in MS ms"
-- and quits. LOVE's own loop without its 1 ms sleep a frame.
local ps
local frames, t0 = -1, 0

function love.load()
  local data = love.image.newImageData(4, 4)
  data:mapPixel(function(x, y)
    local dx, dy = x - 1.5, y - 1.5
    return 1, 1, 1, (dx * dx + dy * dy <= 2.5) and 1 or 0
  end)
  ps = love.graphics.newParticleSystem(love.graphics.newImage(data), 110000)
  ps:setParticleLifetime(1, 1)
  ps:setEmissionRate(100020)
  ps:setSpeed(60, 180)
  ps:setDirection(0)
  ps:setSpread(2 * math.pi)
  ps:setLinearAcceleration(0, 360, 0, 360)
  ps:setColors(1, 0.5, 0.25, 1, 0.125, 0.125, 1, 0)
  ps:setPosition(640, 360)
  ps:start()
end

function love.update(dt)
  if frames < 0 then t0 = love.timer.getTime() end
  frames = frames + 1
  if frames >= 200 then
    local ms = (love.timer.getTime() - t0) * 1000
    print(string.format("love particles: %d frames in %d ms, %d live", frames, math.floor(ms), ps:getCount()))
    io.stdout:flush()
    love.event.quit()
    return
  end
  ps:update(1 / 60)
end

function love.draw()
  love.graphics.draw(ps)
end

function love.run()
  if love.load then love.load(love.arg.parseGameArguments(arg), arg) end
  if love.timer then love.timer.step() end
  local dt = 0
  return function()
    if love.event then
      love.event.pump()
      for name, a, b, c, d, e, f in love.event.poll() do
        if name == "quit" then
          if not love.quit or not love.quit() then return a or 0 end
        end
        love.handlers[name](a, b, c, d, e, f)
      end
    end
    if love.timer then dt = love.timer.step() end
    if love.update then love.update(dt) end
    if love.graphics and love.graphics.isActive() then
      love.graphics.origin()
      love.graphics.clear(love.graphics.getBackgroundColor())
      if love.draw then love.draw() end
      love.graphics.present()
    end
  end
end
