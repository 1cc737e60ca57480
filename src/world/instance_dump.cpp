// The instance's debug description.
#include <cstdint>

#include "core/console.h"
#include "sprite/sprite_table.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/instance.h"

namespace {

// Passed through the * of the format, so labels are left-justified in 23 columns: "i_id" gets 19
// spaces before its equals sign.
constexpr int kLabelWidth = 23;

void Integer(ConsoleBase* console, const char* label, int32_t value) {
  console->Output("%-*s= %d\n", kLabelWidth, label, value);
}
void Real(ConsoleBase* console, const char* label, double value) {
  console->Output("%-*s= %f\n", kLabelWidth, label, value);
}
// The fraction dropped; a value outside the 32-bit range (or not a number)
// gives 0.
int32_t Truncated(float value) {
  // The upper test is strict because 2147483648.0f is one past the largest int32_t. NaN fails both
  // comparisons, so the cast, undefined outside the range, never sees it.
  return value >= -2147483648.0f && value < 2147483648.0f ? static_cast<int32_t>(value) : 0;
}

}  // namespace

// Not a pure read: asking for the box may recompute it and update the collision tree.
void CInstance::DumpToConsole(ConsoleBase* console) {
  if (console == nullptr) return;
  Integer(console, "i_id", m_id);
  console->Output("%-*s= %d (%s)\n", kLabelWidth, "i_spriteindex", sprite_index, Sprite_GetName(sprite_index));
  Integer(console, "i_imageindex", Truncated(image_index));
  Real(console, "i_imagespeed", image_speed);
  Real(console, "i_imagescalex", image_xscale);
  Real(console, "i_imagescaley", image_yscale);
  Real(console, "i_imageangle", image_angle);
  Real(console, "i_imagealpha", image_alpha);
  // Printed signed, so a blend of 0xFFFFFFFF shows as -1.
  Integer(console, "i_imageblend", static_cast<int32_t>(image_blend));
  Integer(console, "i_maskindex", mask_index);
  Real(console, "i_depth", depth);
  Real(console, "i_x", x);
  Real(console, "i_y", y);
  Real(console, "i_xstart", xstart);
  Real(console, "i_ystart", ystart);
  Real(console, "i_xprevious", xprevious);
  Real(console, "i_yprevious", yprevious);
  Real(console, "i_direction", direction);
  Real(console, "i_speed", speed);
  Real(console, "i_friction", friction);
  Real(console, "i_gravitydir", gravity_direction);
  Real(console, "i_gravity", gravity);
  Real(console, "i_hspeed", hspeed);
  Real(console, "i_vspeed", vspeed);
  // The bbox fields may be out of date after a setter, so the box is asked for instead of read.
  const InstanceBBox box = GetBoundingBox();
  Integer(console, "i_bbox.left", Truncated(box.left));
  Integer(console, "i_bbox.right", Truncated(box.right));
  Integer(console, "i_bbox.top", Truncated(box.top));
  Integer(console, "i_bbox.bottom", Truncated(box.bottom));
  Integer(console, "i_objindex", m_objectIndex);
  for (int32_t i = 0; i < kAlarmCount; ++i) console->Output("i_timer[%d]           = %d\n", i, alarm[i]);
  // Without a slot map there are no variables to list, and the dump ends after the alarms.
  if (m_slotMap == nullptr) return;
  for (uint32_t i = 0; i < m_slotMap->SlotCount(); ++i) {
    if (!m_slotMap->IsUsedAt(i)) continue;
    const RValue* value = m_slotMap->ValueAt(i);
    // The mask strips any bits that kind carries besides the type, so a flagged unset value is
    // still skipped.
    if (value == nullptr || (value->kind & KIND_MASK) == VALUE_UNSET) continue;
    const char* name = Variable_GetName(m_slotMap->KeyAt(i));
    // A null name must not reach %s, hence the substitute.
    console->Output("%s = ", name != nullptr ? name : VARIABLE_UNKNOWN_NAME);
    RValue_PrintDebug(console, value);
    console->Output("\n");
  }
}
