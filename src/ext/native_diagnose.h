// Why a native library file does not load: its kind read from its first
// bytes (a PE image's machine type, an ELF or Mach-O header, or none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The name of a PE machine type, "Unknown" for others.
const char* DLL_MachineName(uint32_t machine);

// The diagnosis of the file at the path: empty when it looks like a library
// this engine can load (a PE image for x64, or an x86-64 ELF file), else
// one sentence. Reads at most a few header words; any file is accepted.
std::string DLL_DiagnoseFile(const char* path);

// The same for a file's contents in memory, read through `read` (offset,
// length, destination) over a file of `size` bytes.
using DiagnoseRead = bool (*)(void* source, uint64_t offset, size_t length, void* out);
std::string DLL_DiagnoseContents(uint64_t size, DiagnoseRead read, void* source);
