/*
 * Combines an element's scale, angle and offset with its system's position into one matrix, sets
 * it as matrix 2 for the length of a ParticleSystem_Draw call, then puts the old one back. The
 * system is handed the same matrix before it draws. Nothing happens for a null element, a system
 * that does not exist or one with automatic drawing off.
 */
#include "particle/particle_element_draw.h"

#include <cmath>

#include "core/matrix.h"
#include "gfx/graphics.h"
#include "gfx/view_area.h"
#include "world/layer_records.h"
#include "particle/particle_system.h"

namespace {
constexpr float kPi = 3.14159265358979323846f;
constexpr Matrix kIdentity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}  // namespace

void Layer_DrawParticleSystemElement(CLayerParticleSystemElement* element) {
  if (element == nullptr) return;
  CParticleSystem* system = ParticleSystem_Get(element->m_systemId);
  if (system == nullptr || !system->automatic_draw) return;
  // Scaled and turned about the system's position, then moved by the
  // element's position (row vectors: v' = v x M).
  const float a = (system->angle + element->m_angle) * (kPi / 180.0f);
  const float cs = std::cos(a), sn = std::sin(a);
  Matrix to_origin = kIdentity, scale = kIdentity, turn = kIdentity, back = kIdentity, m1, m2, m;
  to_origin.m[12] = -system->x;
  to_origin.m[13] = -system->y;
  scale.m[0] = element->m_xScale;
  scale.m[5] = element->m_yScale;
  turn.m[0] = cs;
  // With row vectors these signs turn (1, 0) into (0, -1) at 90 degrees, which is
  // counter-clockwise where y grows downwards.
  turn.m[1] = -sn;
  turn.m[4] = sn;
  turn.m[5] = cs;
  back.m[12] = system->x + element->m_x;
  back.m[13] = system->y + element->m_y;
  Matrix_Multiply(&m1, to_origin, scale);
  Matrix_Multiply(&m2, m1, turn);
  Matrix_Multiply(&m, m2, back);
  float saved[16];
  Graphics::GetMatrix(2, saved);
  Graphics::SetMatrix(2, m.m);
  GR_MarkLocalCullRectStale();
  ParticleSystem_SetMatrix(element->m_systemId, m.m);
  ParticleSystem_Draw(element->m_systemId, element->m_blend, element->m_alpha);
  Graphics::SetMatrix(2, saved);
  GR_MarkLocalCullRectStale();
}
