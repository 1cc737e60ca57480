/*
 * Lays out extension packages as a tree of offset tables and records: packages, then each
 * package's files with their functions, then its options. A table is written as references to
 * fresh labels, and each label is placed once its record is reached, so parents can precede their
 * children. Option texts pass through the base64 encoder on the way unless they are marked raw.
 */
#include "gamekit/chunk_extensions.h"

#include "gamekit/data_writer.h"

namespace gamekit {

std::string Base64Text(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t keep bytes of 0x80 and up from sign-extending where char is signed,
    // which would set bits belonging to the neighbouring bytes.
    const uint32_t v = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) | static_cast<uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes are left over; missing bytes count as zero bits and '=' fills the group to
  // four characters. The single byte "M" (0x4D) gives v = 0x4D0000, indices 19 and 16, and so
  // "TQ==". A length divisible by three, or empty input, skips this.
  if (i < bytes.size()) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void WriteExtn(DataWriter& w, const std::vector<ExtPackageDesc>& packages) {
  w.BeginChunk("EXTN");
  w.U32(static_cast<uint32_t>(packages.size()));
  std::vector<std::string> labels;
  for (const ExtPackageDesc& p : packages) {
    if (p.empty_slot) {
      w.U32(0);
      // The unused entry keeps labels[i] in step with packages[i] for the second loop.
      labels.emplace_back();
    } else {
      labels.push_back(w.NewLabel("extn_package"));
      w.Ref(labels.back());
    }
  }
  for (size_t i = 0; i < packages.size(); ++i) {
    const ExtPackageDesc& p = packages[i];
    if (p.empty_slot) continue;
    const std::string files = w.NewLabel("extn_files");
    const std::string options = w.NewLabel("extn_options");
    w.Label(labels[i]);
    w.StringRef(p.folder);
    w.StringRef(p.name);
    w.StringRef(p.version);
    w.StringRef(p.extra);
    w.Ref(files);
    w.Ref(options);
    // The file list and the files.
    w.Label(files);
    w.U32(static_cast<uint32_t>(p.files.size()));
    std::vector<std::string> file_labels;
    for (size_t j = 0; j < p.files.size(); ++j) {
      file_labels.push_back(w.NewLabel("extn_file"));
      w.Ref(file_labels.back());
    }
    for (size_t j = 0; j < p.files.size(); ++j) {
      const ExtFileDesc& f = p.files[j];
      w.Label(file_labels[j]);
      w.StringRef(f.file_name);
      // The final function goes before the init function, the reverse of their order in
      // ExtFileDesc.
      w.StringRef(f.final_function);
      w.StringRef(f.init_function);
      w.U32(f.kind);
      w.U32(static_cast<uint32_t>(f.functions.size()));
      std::vector<std::string> function_labels;
      for (size_t m = 0; m < f.functions.size(); ++m) {
        function_labels.push_back(w.NewLabel("extn_function"));
        w.Ref(function_labels.back());
      }
      for (size_t m = 0; m < f.functions.size(); ++m) {
        const ExtFunctionDesc& fn = f.functions[m];
        w.Label(function_labels[m]);
        w.StringRef(fn.name);
        w.U32(fn.id);
        w.U32(fn.kind);
        w.U32(fn.return_type);
        w.StringRef(fn.external_name.empty() ? fn.name : fn.external_name);
        w.U32(static_cast<uint32_t>(fn.arg_types.size()));
        for (uint32_t type : fn.arg_types) w.U32(type);
      }
    }
    // The option list and the options.
    w.Label(options);
    w.U32(static_cast<uint32_t>(p.options.size()));
    std::vector<std::string> option_labels;
    for (size_t k = 0; k < p.options.size(); ++k) {
      option_labels.push_back(w.NewLabel("extn_option"));
      w.Ref(option_labels.back());
    }
    for (size_t k = 0; k < p.options.size(); ++k) {
      const ExtOptionDesc& o = p.options[k];
      w.Label(option_labels[k]);
      w.StringRef(o.name);
      w.StringRef(o.raw ? o.text : Base64Text(o.text));
      w.U32(o.type);
    }
  }
  w.EndChunk();
}

}  // namespace gamekit
