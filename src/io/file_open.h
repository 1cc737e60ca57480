// Opening a file by its UTF-8 name, with no path policy applied.
#pragma once

#include <cstdio>

FILE* LoadSave_fopen_utf8(const char* path, const char* mode);
