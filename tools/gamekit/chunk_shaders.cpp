#include "gamekit/chunk_shaders.h"

namespace gamekit {

std::vector<uint8_t> ShaderText(std::string_view text) {
  std::vector<uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

namespace {

struct Payload {
  std::string label;
  std::vector<uint8_t> bytes;
};

// A reference to a payload written after the entries, or 0 for none.
void PayloadRef(DataWriter& w, std::vector<Payload>* payloads, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) {
    w.U32(0);
    return;
  }
  payloads->push_back({w.NewLabel("shdr_data"), bytes});
  w.Ref(payloads->back().label);
}

}  // namespace

void WriteShdr(DataWriter& w, const std::vector<ShaderDesc>& shaders) {
  w.BeginChunk("SHDR");
  w.U32(static_cast<uint32_t>(shaders.size()));
  std::vector<std::string> labels;
  for (const ShaderDesc& s : shaders) {
    labels.push_back(w.NewLabel("shdr_entry"));
    if (s.empty_slot)
      w.U32(0);
    else
      w.Ref(labels.back());
  }
  std::vector<Payload> payloads;
  for (size_t i = 0; i < shaders.size(); ++i) {
    const ShaderDesc& s = shaders[i];
    if (s.empty_slot) continue;
    w.Label(labels[i]);
    w.StringRef(s.name);
    w.U32((static_cast<uint32_t>(s.type) & 0x7FFFFFFFu) | (s.version >= 0 ? 0x80000000u : 0u));
    for (const std::string& text : s.source_texts)
      PayloadRef(w, &payloads, text.empty() ? std::vector<uint8_t>{} : ShaderText(text));
    PayloadRef(w, &payloads, s.vertex_data);
    PayloadRef(w, &payloads, s.pixel_data);
    w.I32(static_cast<int32_t>(s.attributes.size()));
    for (const std::string& a : s.attributes) {
      if (a.empty())
        w.U32(0);
      else
        w.StringRef(a);
    }
    if (s.version < 0) continue;
    w.I32(s.version);
    if (s.version >= 1) {
      for (const std::vector<uint8_t>& block : s.blocks) {
        PayloadRef(w, &payloads, block);
        w.U32(static_cast<uint32_t>(block.size()));
      }
    }
    if (s.version >= 2) {
      for (const std::vector<uint8_t>& block : s.further) {
        PayloadRef(w, &payloads, block);
        w.U32(0);
      }
    }
  }
  for (const Payload& p : payloads) {
    w.Align(4);
    w.Label(p.label);
    w.Raw(p.bytes);
  }
  w.EndChunk();
}

}  // namespace gamekit
