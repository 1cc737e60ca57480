-- The sprite frame-rate bench's scene in LOVE 11, the same as game.txt's:
-- N sprites of 32 x 32 pixels with four animation frames (sprite.png, a
-- strip written by the bench), each moving and bouncing off the window's
-- edges, drawn with one love.graphics.draw each. The environment gives N
-- (SPRITE_FPS_COUNT, 1000 when not set) and how long to count frames
-- (SPRITE_FPS_SECONDS, 10); then it prints
--   "love fps: FRAMES frames in MS ms"
-- and quits.
local count = tonumber(os.getenv("SPRITE_FPS_COUNT") or "") or 1000
local seconds = tonumber(os.getenv("SPRITE_FPS_SECONDS") or "") or 10

local image, quads
local sprites = {}
local frames, t0 = -1, 0

function love.load()
  -- The engine draws its sprites unfiltered; so does this side.
  love.graphics.setDefaultFilter("nearest", "nearest")
  image = love.graphics.newImage("sprite.png")
  quads = {}
  for f = 0, 3 do
    quads[f + 1] = love.graphics.newQuad(f * 32, 0, 32, 32, image:getDimensions())
  end
  for n = 0, count - 1 do
    local s = {
      x = (n * 37) % 1248,
      y = (n * 91) % 688,
      dx = 1 + n % 4,
      dy = 1 + n % 3,
      frame = n % 4,
    }
    if n % 2 == 1 then s.dx = -s.dx end
    if n % 6 >= 3 then s.dy = -s.dy end
    sprites[n + 1] = s
  end
  print(string.format("love fps: %d sprites", count))
end

function love.update(dt)
  -- Frames are counted from the first one, as the engine's Begin Step does.
  if frames < 0 then t0 = love.timer.getTime() end
  frames = frames + 1
  local elapsed = (love.timer.getTime() - t0) * 1000
  if elapsed >= seconds * 1000 then
    print(string.format("love fps: %d frames in %d ms", frames, math.floor(elapsed)))
    io.stdout:flush()
    love.event.quit()
    return
  end
  for i = 1, #sprites do
    local s = sprites[i]
    s.x = s.x + s.dx
    s.y = s.y + s.dy
    if s.x < 0 or s.x > 1248 then s.dx = -s.dx end
    if s.y < 0 or s.y > 688 then s.dy = -s.dy end
    -- A quarter frame a game frame, as the engine's sprite plays.
    s.frame = (s.frame + 0.25) % 4
  end
end

function love.draw()
  for i = 1, #sprites do
    local s = sprites[i]
    love.graphics.draw(image, quads[math.floor(s.frame) + 1], s.x, s.y)
  end
end

-- LOVE 11's own loop without its 1 ms sleep a frame: the engine's pacing is
-- kept from waiting too (its room speed is far above what it reaches), so
-- neither side waits.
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
