-- The particle bench's LOVE 11 side: a 1280 x 720 window without vsync; no
-- audio.
function love.conf(t)
  t.identity = "particle_fps_bench"
  t.window.title = "Particle fps"
  t.window.width = 1280
  t.window.height = 720
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
end
