-- The physics bench's LÖVE 11 side: no window, graphics or sound; only the
-- physics, timer and event modules.
function love.conf(t)
  t.identity = "physics_step_bench"
  t.window = nil
  t.modules.window = false
  t.modules.graphics = false
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.keyboard = false
  t.modules.mouse = false
  t.modules.touch = false
end
