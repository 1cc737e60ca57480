/*
 * Explains in one sentence why a file cannot be loaded as a native library. DLL_DiagnoseFile
 * handles the path itself, then passes the open file to DLL_DiagnoseContents, which walks the
 * headers through a read callback and so works equally on memory. An empty string means that no
 * mismatch was found.
 */
#include "ext/native_diagnose.h"

#include <sys/stat.h>

#include <cstdio>

namespace {

struct MachineName {
  uint32_t machine;
  const char* name;
};
constexpr MachineName kMachines[] = {
    {0x1, "TARGET_HOST"}, {0x14c, "x86/I386"},   {0x162, "R3000"},     {0x166, "R4000"},
    {0x168, "R10000"},    {0x169, "WCEMIPSV2"},  {0x184, "ALPHA"},     {0x1a2, "SH3"},
    {0x1a3, "SH3DSP"},    {0x1a4, "SH3E"},       {0x1a6, "SH4"},       {0x1a8, "SH5"},
    {0x1c0, "ARM"},       {0x1c2, "THUMB"},      {0x1c4, "ARMNT"},     {0x1d3, "AM33"},
    {0x1f0, "POWERPC"},   {0x1f1, "POWERPCFP"},  {0x200, "IA64"},      {0x266, "MIPS16"},
    {0x284, "ALPHA64"},   {0x366, "MIPSFPU"},    {0x466, "MIPSFPU16"}, {0x520, "TRICORE"},
    {0xcef, "CEF"},       {0xebc, "EBC"},        {0x8664, "x64/AMD64"}, {0x9041, "M32R"},
    {0xaa64, "ARM64"},    {0xc0ee, "CEE"},
};

constexpr uint32_t kMachineAmd64 = 0x8664;
constexpr uint16_t kElfClass64 = 2;
constexpr uint16_t kElfMachineX86_64 = 62;

// Builds the value from bytes, low byte first, so the result does not depend on the host's byte
// order. On a failed read, out is left unchanged.
bool ReadU16(DiagnoseRead read, void* source, uint64_t at, uint16_t* out) {
  uint8_t b[2];
  if (!read(source, at, 2, b)) return false;
  *out = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool ReadU32(DiagnoseRead read, void* source, uint64_t at, uint32_t* out) {
  uint8_t b[4];
  if (!read(source, at, 4, b)) return false;
  *out = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

// Pads with zeros to at least the given number of digits: 0x7f with 4 digits gives "007f".
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// An ELF file this engine loads itself: 64-bit class, x86-64 machine.
bool IsLoadableElf(DiagnoseRead read, void* source) {
  // Four magic bytes and the class byte come first, then the machine field at offset 18. The &&
  // chain keeps ident from being examined unless its read succeeded.
  uint8_t ident[5];
  uint16_t machine = 0;
  return read(source, 0, 5, ident) && ident[0] == 0x7f && ident[1] == 'E' && ident[2] == 'L' && ident[3] == 'F' &&
         ident[4] == kElfClass64 && ReadU16(read, source, 18, &machine) && machine == kElfMachineX86_64;
}

bool ReadFromFile(void* source, uint64_t offset, size_t length, void* out) {
  FILE* file = static_cast<FILE*>(source);
  // The range test comes before the cast, because a larger offset would turn negative as a signed
  // off_t. A short read counts as a failure too, so callers never use a partly filled buffer.
  if (offset > static_cast<uint64_t>(INT64_MAX) || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    return false;
  }
  return std::fread(out, 1, length, file) == length;
}

}  // namespace

const char* DLL_MachineName(uint32_t machine) {
  for (const MachineName& m : kMachines) {
    if (m.machine == machine) return m.name;
  }
  return "Unknown";
}

std::string DLL_DiagnoseContents(uint64_t size, DiagnoseRead read, void* source) {
  if (size == 0) return "The file is empty.";
  // Past this test the 64-byte DOS header is known to fit, including the 4 bytes at offset 60 read
  // below.
  if (size <= 64) return "The file is too small to be a valid DLL.";
  uint16_t signature = 0;
  if (!ReadU16(read, source, 0, &signature)) return "Couldn't check the PE signature for the file.";
  if (signature != 0x5a4d) {
    if (IsLoadableElf(read, source)) return "";
    std::string text = "The file is not a valid DLL (expected a 0x5a4d signature, got 0x" + Hex(signature, 4) + ").";
    uint16_t next = 0;
    if (ReadU16(read, source, 2, &next)) {
      // The words are read low byte first, so the ELF bytes 7f 45 4c 46 appear as 0x457f and
      // 0x464c. An ELF file gets here only when it is not 64-bit x86-64.
      if (signature == 0x457f && next == 0x464c) {
        text += " Looks like a Mac/Linux binary (ELF).";
      } else if (((signature == 0xface || signature == 0xfacf) && next == 0xfeed) ||
                 (signature == 0xfeca && next == 0xbeba)) {
        text += " Looks like a Mac binary (DyLib).";
      }
    }
    return text;
  }
  uint32_t offset = 0;
  if (!ReadU32(read, source, 60, &offset)) return "Couldn't read the PE offset from the file.";
  uint32_t pe = 0;
  // Added in 64 bits, since an offset near 2^32 would wrap in 32. With size 200, offset 181 passes
  // (199 < 200) and 182 is refused.
  if (!(uint64_t{offset} + 18 < size) || !ReadU32(read, source, offset, &pe)) {
    return "The file is not a valid DLL (file size of " + std::to_string(size) +
           "B is too small to fit a PE header at reported offset " + std::to_string(offset) + ").";
  }
  if (pe != 0x00004550) {
    return "The file is not a valid DLL (expected PE header at offset " + std::to_string(offset) +
           " to start with 0x00004550, got 0x" + Hex(pe, 8) + ").";
  }
  uint16_t machine = 0;
  if (!ReadU16(read, source, uint64_t{offset} + 4, &machine)) return "Couldn't check the PE signature for the file.";
  if (machine == kMachineAmd64) return "";
  // These three types get the firm wording and others get "Possible". 0x14c, for instance, reads
  // "Machine type mismatch - DLL is type 332 (x86/I386), game is type 34404 (x64/AMD64)."
  const bool known = machine == 0x14c || machine == 0x200 || machine == 0xaa64;
  return std::string(known ? "Machine type" : "Possible machine type") + " mismatch - DLL is type " +
         std::to_string(machine) + " (" + DLL_MachineName(machine) + "), game is type 34404 (x64/AMD64).";
}

std::string DLL_DiagnoseFile(const char* path) {
  struct stat info {};
  if (path == nullptr || stat(path, &info) != 0) return "File doesn't exist.";
  // Tested separately because on Linux fopen can open a directory for reading, and only the later
  // reads would fail.
  if (S_ISDIR(info.st_mode)) return "Path points to a directory, not a file.";
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return "Couldn't open the file for inspection.";
  std::string text = DLL_DiagnoseContents(static_cast<uint64_t>(info.st_size), ReadFromFile, file);
  std::fclose(file);
  return text;
}
