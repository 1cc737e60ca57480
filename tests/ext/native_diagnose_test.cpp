// The diagnosis of a library file that does not load: PE images of several
// machines and damaged headers, ELF files of this and other machines, Mach-O
// magics, tiny, empty and missing files and a folder.
#include "ext/native_diagnose.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ext/ext_test_support.h"

namespace {

using ext_test::ExtTest;

// Writes the low byte first, as PE files and the ELF files used here store their fields, and grows
// the string with zero bytes when the field lies past its end.
void PutU16(std::string& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
// The low half goes first, so 0x00004550 is stored as the bytes 50 45 00 00, the letters "PE" and
// two zeros.
void PutU32(std::string& b, size_t at, uint32_t v) {
  PutU16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// An image with the MZ header, its PE header at `offset` and a machine type.
std::string PeImage(uint16_t machine, uint32_t offset = 128, size_t size = 512) {
  std::string b(size, '\0');
  PutU16(b, 0, 0x5a4d);
  // The four bytes at offset 60 of an MZ file hold the position of its PE header.
  PutU32(b, 60, offset);
  // The signature takes four bytes and the machine type two. When they do not fit, the image only
  // claims a header, which is what the case with offset 4000 in 512 bytes needs.
  if (offset + 6 <= size) {
    PutU32(b, offset, 0x00004550);
    PutU16(b, offset + 4, machine);
  }
  // The writes above may have grown the string, so it is cut back to the size asked for.
  b.resize(size);
  return b;
}

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string, so
// the caller checks the size before patching bytes.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ExtTest, DiagnosisOfFilesOfEveryKind) {
  const std::string elf = FileBytes(ext_test::kShapes);
  ASSERT_GT(elf.size(), 64u);
  std::string elf32 = elf;
  // Byte 4 of an ELF header is its class, where 1 means 32-bit.
  elf32[4] = 1;
  std::string elf_arm = elf;
  // The machine type of an ELF header is at offset 18, and 183 stands for 64-bit ARM.
  PutU16(elf_arm, 18, 183);
  std::string pe_bad_signature = PeImage(0x8664);
  PutU32(pe_bad_signature, 128, 0x12345678);
  std::string macho(80, '\0');
  // Stored as CF FA ED FE, the magic of a 64-bit little-endian Mach-O file. The diagnosis reports
  // only the first two bytes, read as 0xfacf.
  PutU16(macho, 0, 0xfacf);
  PutU16(macho, 2, 0xfeed);
  std::string universal(80, '\0');
  // Stored as CA FE BA BE, the magic of a universal binary, whose first two bytes read as 0xfeca.
  PutU16(universal, 0, 0xfeca);
  PutU16(universal, 2, 0xbeba);

  const std::string elf_hint =
      "The file is not a valid DLL (expected a 0x5a4d signature, got 0x457f). Looks like a Mac/Linux binary (ELF).";
  // An empty diagnosis means nothing was found wrong. Messages print machine types in decimal, so
  // 0x8664 appears as 34404. With the PE offset at 0 the file's own start, 4D 5A 00 00, is read as
  // the PE signature, giving 0x00005a4d.
  const struct {
    const char* what;
    std::string bytes;
    std::string diagnosis;
  } cases[] = {
      {"an x64 image", PeImage(0x8664), ""},
      {"an x86 image", PeImage(0x14c),
       "Machine type mismatch - DLL is type 332 (x86/I386), game is type 34404 (x64/AMD64)."},
      {"an ARM64 image", PeImage(0xaa64),
       "Machine type mismatch - DLL is type 43620 (ARM64), game is type 34404 (x64/AMD64)."},
      {"an ARM image", PeImage(0x1c4),
       "Possible machine type mismatch - DLL is type 452 (ARMNT), game is type 34404 (x64/AMD64)."},
      {"an unknown machine", PeImage(0x1234),
       "Possible machine type mismatch - DLL is type 4660 (Unknown), game is type 34404 (x64/AMD64)."},
      {"the PE offset past the end", PeImage(0x8664, 4000, 512),
       "The file is not a valid DLL (file size of 512B is too small to fit a PE header at reported offset 4000)."},
      {"the PE offset near the end", PeImage(0x8664, 494, 512),
       "The file is not a valid DLL (file size of 512B is too small to fit a PE header at reported offset 494)."},
      {"a wrong PE signature", pe_bad_signature,
       "The file is not a valid DLL (expected PE header at offset 128 to start with 0x00004550, got 0x12345678)."},
      {"a loadable ELF file", elf, ""},
      {"a 32-bit ELF file", elf32, elf_hint},
      {"an ELF file of another machine", elf_arm, elf_hint},
      {"a Mach-O file", macho,
       "The file is not a valid DLL (expected a 0x5a4d signature, got 0xfacf). Looks like a Mac binary (DyLib)."},
      {"a universal Mach-O file", universal,
       "The file is not a valid DLL (expected a 0x5a4d signature, got 0xfeca). Looks like a Mac binary (DyLib)."},
      {"a text file", std::string(200, 'a') + "\n",
       "The file is not a valid DLL (expected a 0x5a4d signature, got 0x6161)."},
      {"64 bytes", std::string(64, 'M'), "The file is too small to be a valid DLL."},
      {"an MZ file of 65 bytes", PeImage(0x8664, 128, 65).substr(0, 65),
       "The file is not a valid DLL (file size of 65B is too small to fit a PE header at reported offset 128)."},
      {"an MZ file whose PE offset is 0", std::string("MZ") + std::string(63, '\0'),
       "The file is not a valid DLL (expected PE header at offset 0 to start with 0x00004550, got 0x00005a4d)."},
      {"an empty file", "", "The file is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same file, so its name plays no part in the different results.
    Write("f.dll", c.bytes);
    EXPECT_EQ(DLL_DiagnoseFile(Path("f.dll").c_str()), c.diagnosis);
  }
  EXPECT_EQ(DLL_DiagnoseFile(Path("missing.dll").c_str()), "File doesn't exist.");
  EXPECT_EQ(DLL_DiagnoseFile(dir_.c_str()), "Path points to a directory, not a file.");
}

TEST_F(ExtTest, ALoadableElfThatFailsToLoadGivesTheLoadersTextAlone) {
  // An x86-64 ELF header with nothing behind it.
  Write("foo.dll", FileBytes(ext_test::kShapes).substr(0, 200));
  // The 200 bytes keep the whole 64-byte ELF header, so the diagnosis finds nothing to report
  // although the loader rejects the file.
  EXPECT_EQ(DLL_Define(Path("foo.dll").c_str(), "f", 0, nullptr, false), -1);
  const std::string& out = ext_test::Console();
  const size_t at = out.find("LoadLibraryW(\"" + Path("foo.dll") + "\")");
  ASSERT_NE(at, std::string::npos) << out;
  // Cuts out just this line, up to its newline, so that output printed later cannot affect the
  // checks.
  const std::string line = out.substr(at, out.find('\n', at) - at);
  // The loader's text is closed by a bracket, and a diagnosis would follow it as a further
  // sentence ending in a full stop.
  EXPECT_EQ(line.back(), ')') << line << ": no diagnosis after the loader's text";
  EXPECT_EQ(line.find("Looks like"), std::string::npos);
}

TEST_F(ExtTest, RealPeLibrariesOfTwoMachines) {
  EXPECT_EQ(DLL_DiagnoseFile(EXT_PE_X64), "");
  EXPECT_EQ(DLL_DiagnoseFile(EXT_PE_X86),
            "Machine type mismatch - DLL is type 332 (x86/I386), game is type 34404 (x64/AMD64).");
  // An x64 image does not load here; its line carries no diagnosis.
  Copy(EXT_PE_X64, "x64.dll");
  Copy(EXT_PE_X86, "x86.dll");
  EXPECT_EQ(DLL_Define(Path("x64.dll").c_str(), "f", 0, nullptr, false), -1);
  EXPECT_EQ(DLL_Define(Path("x86.dll").c_str(), "f", 0, nullptr, false), -1);
  const std::string& out = ext_test::Console();
  const size_t x64 = out.find("LoadLibraryW(\"" + Path("x64.dll") + "\")");
  ASSERT_NE(x64, std::string::npos) << out;
  // Looks at the two characters before the newline: the x64 line has to end with a quote and the
  // closing bracket. The x86 line goes on after its bracket with the mismatch.
  EXPECT_EQ(out.substr(out.find('\n', x64) - 2, 3), "\")\n") << out;
  EXPECT_EQ(ext_test::Occurrences(
                "). Machine type mismatch - DLL is type 332 (x86/I386), game is type 34404 (x64/AMD64).\n"),
            1)
      << out;
}

// The names are compared as text, not by address. A type that is not in the list gives "Unknown"
// and not a null pointer, so the result can go straight into a message.
TEST(MachineNames, KnownAndUnknownTypes) {
  EXPECT_STREQ(DLL_MachineName(0x8664), "x64/AMD64");
  EXPECT_STREQ(DLL_MachineName(0x14c), "x86/I386");
  EXPECT_STREQ(DLL_MachineName(0xc0ee), "CEE");
  EXPECT_STREQ(DLL_MachineName(0x1), "TARGET_HOST");
  EXPECT_STREQ(DLL_MachineName(0x2), "Unknown");
}

}  // namespace
