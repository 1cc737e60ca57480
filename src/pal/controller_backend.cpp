/*
 * Provides the backend interface's default for vibrating several users, one call per set bit, and
 * builds product GUIDs from vendor and product ids.
 */
#include "pal/controller_backend.h"

#include <cstring>

namespace pal {

void ControllerBackend::UsersSetVibration(uint32_t users, const VibrationLevels levels[kControllerUsers]) {
  for (int32_t user = 0; user < kControllerUsers; ++user) {
    if ((users & (1u << user)) != 0) UserSetVibration(user, levels[user].left, levels[user].right);
  }
}

void MakePidVidGuid(uint16_t vendor, uint16_t product, uint8_t out[16]) {
  std::memset(out, 0, 16);
  // Low byte first: vendor 0x1234 is stored as 34 12.
  out[0] = static_cast<uint8_t>(vendor & 0xFF);
  out[1] = static_cast<uint8_t>(vendor >> 8);
  out[2] = static_cast<uint8_t>(product & 0xFF);
  out[3] = static_cast<uint8_t>(product >> 8);
  std::memcpy(out + 10, "PIDVID", 6);
}

}  // namespace pal
