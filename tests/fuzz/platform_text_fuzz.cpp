// libFuzzer target of the platform built-ins' outside texts: a dialog
// program's output read as the answer of each dialog kind and copied into
// the 8,194-byte answer buffer, url_open's sorting of the bytes and the
// browser start it leads to (recorded, never run), Base64 decoding and the
// 16-bit text form. Nothing reads past its text, a buffer copy always fits
// with its terminator and ends on a character boundary of the text, and no
// URL handed to the browser starts with '-'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base64.h"
#include "ext/platform_functions.h"
#include "input/dialogs.h"
#include "interaction/platform_services.h"

namespace {

int RecordLaunch(const std::vector<std::string>& argv) {
  if (argv.size() != 2 || argv[0] != "xdg-open") abort();
  if (!argv[1].empty() && argv[1][0] == '-') abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 6;
  const int exit_code = (data[0] >> 3) % 3 - 1;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  DialogRequest request;
  request.kind = static_cast<DialogKind>(kind);
  request.filter = "Text|*.txt|All|*";
  const DialogAnswer answer = Dialog_ZenityAnswer(request, exit_code, bytes);
  static char buffer[kDialogBufferSize];
  for (const std::string* text : {&answer.text, &answer.password}) {
    const size_t n = Dialog_CopyToBuffer(buffer, *text);
    if (n > kDialogBufferSize - 1 || n > text->size() || buffer[n] != '\0') abort();
    if (n < text->size() && text->size() >= kDialogBufferSize && n + 4 < kDialogBufferSize - 1) abort();
  }

  // The bytes as a script's text: up to the first zero byte.
  const std::string text(bytes.c_str());
  OpenURL_SetLauncher(RecordLaunch);
  if (Platform_ClassifyUrl(text.c_str()) == UrlKind::kBrowser) OpenURL(text.c_str());
  OpenURL_SetLauncher(nullptr);

  std::vector<char> decoded(3 * text.size() / 4 + 4);
  const size_t got = Base64_DecodeBuffer(text.c_str(), decoded.size(), decoded.data(), true);
  if (got >= decoded.size()) abort();
  const std::vector<uint8_t> units = Platform_Utf8ToUnits16Bytes(text.data(), text.size());
  if (units.size() > 4 * text.size()) abort();
  return 0;
}
