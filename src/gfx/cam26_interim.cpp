/*
 * Supplies an empty function and two size globals starting at 0.
 */
#include <cstdint>

void GR_Surface_ForgetCamera(int32_t) {}
int32_t GR_ApplicationSurfaceWidth = 0;
int32_t GR_ApplicationSurfaceHeight = 0;
