// url_open and its variants, Base64 and the MD5 and SHA-1 digests of texts
// and of files.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/md5.h"
#include "core/sha1.h"
#include "ext/platform_functions.h"
#include "interaction/platform_services.h"
#include "io/file_system.h"
#include "io/load_save.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/rvalue.h"

namespace {

// The built file URL's buffer size (the URL and its terminator).
constexpr size_t kFileUrlCapacity = 1024;
// The chunk a save-area file is digested in.
constexpr size_t kDigestChunk = 2048;
constexpr size_t kFileReadBuffer = 64 * 1024;

// True only for an existing regular file. stat follows links, so a link counts as what it points
// to, while a folder or an empty path gives false.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only `text` is folded to lower case, and only A to Z, so `prefix` must be given in lower case. A
// text shorter than the prefix ends safely, because its terminator differs from the prefix
// character and returns false before anything behind it is read.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

// "file:/" and the resolved path; an absolute path gives up its leading
// slash, so that the URL reads file:/folder/file and not a host name.
std::string FileUrl(const std::string& path) {
  // "/folder/file" skips 1 character and gives "file:/folder/file"; a relative "folder/file" skips
  // none and gives the same URL.
  const size_t skip = !path.empty() && path[0] == '/' ? 1 : 0;
  return "file:/" + path.substr(skip);
}

// A digest fed from a file: the save-area file in chunks, else the bundle's
// in one step. False when the file exists in neither or cannot be read.
template <typename Feed>
bool DigestFile(const char* name, Feed feed) {
  if (name == nullptr || *name == '\0') return false;
  const std::string save_path = LoadSave_SavePath(name);
  const std::string bundle_path = LoadSave_BundlePath(name);
  // Looked up and opened as the file system does it: a link that leads out
  // of the save area or the bundle is as good as missing.
  const FileSystem& files = FileSystem::Engine();
  // Both places are looked up first, but the save area wins: a saved file hides a bundled one of
  // the same name, and if the saved one cannot be opened the bundle is not tried instead.
  const bool in_save = files.Kind(save_path) == pal::FileKind::kFile;
  const bool in_bundle = files.Kind(bundle_path) == pal::FileKind::kFile;
  if (!in_save && !in_bundle) return false;
  if (in_save) {
    std::FILE* file = files.OpenStream(save_path, "rb");
    if (file == nullptr) return false;
    // The chunks are taken from a larger read buffer than stdio's default.
    std::setvbuf(file, nullptr, _IOFBF, kFileReadBuffer);
    // Seeking comes after setvbuf because a stream's buffer may only be set before any other
    // operation on it. The end position gives the byte count that drives the loop.
    std::fseek(file, 0, SEEK_END);
    long long remaining = ftello(file);
    std::fseek(file, 0, SEEK_SET);
    unsigned char chunk[kDigestChunk];
    // A file of 5000 bytes is fed as 2048, 2048 and 904. An empty file never calls `feed` yet
    // still returns true, so its digest is that of zero bytes and not the empty text that stands
    // for a missing file.
    while (remaining > 0) {
      const size_t want = remaining < static_cast<long long>(kDigestChunk) ? static_cast<size_t>(remaining)
                                                                          : kDigestChunk;
      const size_t got = std::fread(chunk, 1, want, file);
      if (got == 0) break;
      feed(chunk, got);
      remaining -= static_cast<long long>(got);
    }
    std::fclose(file);
    return true;
  }
  // Reached only when the file is in the bundle and not in the save area. The loaded data belongs
  // to `file`, so it must be fed before LoadSave_fclose.
  LoadSaveFile* file = LoadSave_fopen(name, "rb");
  if (file == nullptr) return false;
  feed(file->data.data(), file->data.size());
  LoadSave_fclose(file);
  return true;
}

std::string Md5Text(const void* bytes, size_t length) {
  MD5Context context;
  MD5_Init(&context);
  MD5_Update(&context, bytes, length);
  MD5_Final(&context);
  // 32 hexadecimal digits for the 16-byte digest, and the terminator. MD5_Final has to run first,
  // as the digest text is taken from the finished context.
  char text[33];
  MD5_DigestText(&context, text);
  return text;
}

std::string Sha1Text(const void* bytes, size_t length) {
  SHA1Context context;
  SHA1_Reset(&context);
  SHA1_Input(&context, bytes, length);
  SHA1_Result(&context);
  // 40 hexadecimal digits for the 20-byte digest, and the terminator.
  char text[41];
  SHA1_DigestText(&context, text);
  return text;
}

// The text argument of a one-argument built-in (null when missing).
const char* TextArg(const char* name, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(name, argc, args, 1)) return nullptr;
  return ZZGetString(args, 0);
}

void SetText(RValue* result, const std::string& text) { RValue_SetString(result, text.c_str()); }

void UrlOpen(RValue* result, int32_t argc, RValue* args) {
  // The result is set before any check, so every error path leaves 0 behind.
  RValue_SetReal(result, 0.0);
  if (argc != 1 || args == nullptr) {
    Error_Raise("Illegal argument count");
    return;
  }
  if (RValue_GetKind(args[0]) != VALUE_STRING) {
    Error_Raise("Illegal argument type");
    return;
  }
  const char* url = ZZGetString(args, 0);
  if (url == nullptr) url = "";
  switch (Platform_ClassifyUrl(url)) {
    case UrlKind::kFileName: {
      // The save area is tried before the bundle, as in DigestFile. A path that is a regular file
      // in neither is cleared, and the empty path then leads to the error below.
      std::string path = LoadSave_SavePath(url);
      if (!IsRegularFile(path)) {
        path = LoadSave_BundlePath(url);
        if (!IsRegularFile(path)) path.clear();
      }
      const std::string file_url = path.empty() ? std::string() : FileUrl(path);
      // The limit counts the terminator: a URL of 1023 characters passes, one of 1024 raises the
      // same error as a missing file.
      if (path.empty() || file_url.size() >= kFileUrlCapacity) {
        Error_Raise(
            "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or "
            "included file.");
        return;
      }
      RValue_SetReal(result, OpenURL(file_url.c_str()));
      return;
    }
    case UrlKind::kRefused:
      Error_Raise("Requested URI protocol is not supported.");
      return;
    case UrlKind::kBrowser:
      RValue_SetReal(result, OpenURL(url));
      return;
  }
}

}  // namespace

UrlKind Platform_ClassifyUrl(const char* url) {
  if (url == nullptr) return UrlKind::kFileName;
  const char* colon = std::strchr(url, ':');
  // No colon means a plain file name such as "notes.txt". A colon in second place, as in
  // "c:/notes.txt", is read as a drive letter and not as a one-letter protocol.
  if (colon == nullptr || colon == url + 1) return UrlKind::kFileName;
  // The refused prefixes apply to what the caller passes in. UrlOpen builds its own "file:/" URL
  // after this check and gives it straight to OpenURL, so saved and included files still open.
  if (StartsWithNoCase(url, "file:/") || StartsWithNoCase(url, "javascript:")) return UrlKind::kRefused;
  return UrlKind::kBrowser;
}

// Turns UTF-8 into 16-bit units, low byte first, for the *_unicode digests. No byte order mark or
// terminator is added, and a null text gives an empty result. The byte order is fixed by `put` and
// not by the machine, so the digests do not depend on the platform.
std::vector<uint8_t> Platform_Utf8ToUnits16Bytes(const char* text, size_t length) {
  std::vector<uint8_t> out;
  if (text == nullptr) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  auto put = [&out](uint32_t unit) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>((unit >> 8) & 0xFF));
  };
  while (p < end) {
    // The lead byte tells how many bytes follow and supplies the top bits. For C3 A9, `more` is 1
    // and `code` starts as 3; the loop then gives (3 << 6) | 29 hex = E9 hex, stored as the bytes
    // E9 00.
    const uint32_t lead = *p;
    size_t more = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3;
      code = lead & 0x07;
    } else if ((lead & 0x20) != 0) {
      more = 2;
      code = lead & 0x0F;
    } else {
      more = 1;
      code = lead & 0x1F;
    }
    if (static_cast<size_t>(end - p) < more + 1) break;  // cut short by the end of the text
    for (size_t i = 1; i <= more; ++i) code = (code << 6) | (p[i] & 0x3F);
    p += more + 1;
    // A zero character ends the conversion and is not written, even if `length` reaches further.
    if (code == 0) break;
    if (code <= 0xFFFF) {
      put(code);
    } else {
      put(code & 0xFFFF);
      put(code >> 16);
    }
  }
  return out;
}

// Returns "" when DigestFile fails, which also covers the null name that F_Md5File passes on when
// its argument is missing.
std::string Platform_Md5OfFile(const char* name) {
  MD5Context context;
  MD5_Init(&context);
  if (!DigestFile(name, [&context](const void* bytes, size_t n) { MD5_Update(&context, bytes, n); })) return {};
  MD5_Final(&context);
  char text[33];
  MD5_DigestText(&context, text);
  return text;
}

std::string Platform_Sha1OfFile(const char* name) {
  SHA1Context context;
  SHA1_Reset(&context);
  if (!DigestFile(name, [&context](const void* bytes, size_t n) { SHA1_Input(&context, bytes, n); })) return {};
  SHA1_Result(&context);
  char text[41];
  SHA1_DigestText(&context, text);
  return text;
}

void F_UrlOpen(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  UrlOpen(result, argc, args);
}

void F_UrlOpenExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Any arguments after the first are ignored by reporting a count of 1. With none, the count
  // stays 0 so that UrlOpen raises its argument count error.
  UrlOpen(result, argc > 0 ? 1 : 0, args);
}

void F_UrlGetDomain(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetString(result, "localhost");
}

void F_Base64Encode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const char* text = TextArg("base64_encode", argc, args);
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  // Base64 turns each started group of 3 bytes into 4 characters. The size covers the padding and
  // the terminator: n = 1 gives 1 + 4 = 5, exactly the 4 characters and the zero.
  std::vector<char> encoded(4 * n / 3 + 4, '\0');
  Base64_EncodeBuffer(text, n, encoded.data(), encoded.size());
  RValue_SetString(result, encoded.data());
}

void F_Base64Decode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const char* text = TextArg("base64_decode", argc, args);
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  std::vector<char> decoded(3 * n / 4 + 4, '\0');
  Base64_DecodeBuffer(text, decoded.size(), decoded.data(), true);
  RValue_SetString(result, decoded.data());
}

void F_Md5StringUtf8(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const char* text = TextArg("md5_string_utf8", argc, args);
  if (text == nullptr) text = "";
  SetText(result, Md5Text(text, std::strlen(text)));
}

void F_Md5StringUnicode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const char* text = TextArg("md5_string_unicode", argc, args);
  if (text == nullptr) text = "";
  // "abc" is digested as the six bytes 61 00 62 00 63 00, so the result differs from
  // md5_string_utf8 even for plain ASCII.
  const std::vector<uint8_t> units = Platform_Utf8ToUnits16Bytes(text, std::strlen(text));
  SetText(result, Md5Text(units.data(), units.size()));
}

void F_Md5File(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetText(result, Platform_Md5OfFile(TextArg("md5_file", argc, args)));
}

void F_Sha1StringUtf8(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const char* text = TextArg("sha1_string_utf8", argc, args);
  if (text == nullptr) text = "";
  SetText(result, Sha1Text(text, std::strlen(text)));
}

void F_Sha1StringUnicode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const char* text = TextArg("sha1_string_unicode", argc, args);
  if (text == nullptr) text = "";
  const std::vector<uint8_t> units = Platform_Utf8ToUnits16Bytes(text, std::strlen(text));
  SetText(result, Sha1Text(units.data(), units.size()));
}

void F_Sha1File(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetText(result, Platform_Sha1OfFile(TextArg("sha1_file", argc, args)));
}
