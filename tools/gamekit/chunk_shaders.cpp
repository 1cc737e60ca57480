/*
 * Serialises game shaders into the SHDR chunk and packs a stage's reflection tables and bytecode
 * into one blob. The two parts meet in ShaderDesc: ShaderText and ShaderBlob return byte vectors
 * that a caller can place in its stage data fields, and WriteShdr treats those as opaque bytes.
 * WriteShdr emits the offset list, then the entries, and last the payloads that the entries queued
 * through PayloadRef, with writer labels joining each reference to its target.
 */
#include "gamekit/chunk_shaders.h"

namespace gamekit {

std::vector<uint8_t> ShaderText(std::string_view text) {
  std::vector<uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

std::vector<uint8_t> ShaderBlob(const ShaderBlobDesc& blob) {
  // The 52-byte header, then the four tables in this order (an empty
  // table's offset is 0): the bytes of all of them are made at once.
  size_t end = 52;
  // Reserves room for one table and returns its offset, so the call order fixes the layout. With 1
  // buffer, 2 uniforms, no samplers and 1 input the offsets are 52, 72, 0 and 136, and the names
  // start at 156.
  auto table = [&end](size_t count, size_t entry) {
    const size_t at = end;
    end += count * entry;
    return count == 0 ? size_t{0} : at;
  };
  const size_t b = table(blob.buffers.size(), 20), u = table(blob.uniforms.size(), 32),
               s = table(blob.samplers.size(), 12), in = table(blob.inputs.size(), 20);
  std::vector<uint8_t> out(end, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Appends a NUL-terminated string and returns its offset from the blob's start. This may
  // reallocate the vector, which is why put indexes it afresh instead of holding a pointer.
  auto name = [&](const std::string& text) {
    const size_t at = out.size();
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return static_cast<uint32_t>(at);
  };
  // Words not set here, at 8 and 12 of a buffer record, stay 0 from the initial fill; sampler and
  // input records rely on the same.
  for (size_t i = 0; i < blob.buffers.size(); ++i) {
    const ShaderBlobDesc::Buffer& x = blob.buffers[i];
    put(b + 20 * i, name(x.name));
    put(b + 20 * i + 4, x.slot);
    put(b + 20 * i + 16, x.size);
  }
  for (size_t i = 0; i < blob.uniforms.size(); ++i) {
    const ShaderBlobDesc::Uniform& x = blob.uniforms[i];
    const uint32_t words[8] = {name(x.name), x.buffer, x.offset, x.size, x.class_code, x.columns, x.rows, x.elements};
    for (int k = 0; k < 8; ++k) put(u + 32 * i + 4 * k, words[k]);
  }
  for (size_t i = 0; i < blob.samplers.size(); ++i) {
    put(s + 12 * i, name(blob.samplers[i].name));
    put(s + 12 * i + 4, blob.samplers[i].reg);
  }
  for (size_t i = 0; i < blob.inputs.size(); ++i) {
    put(in + 20 * i, name(blob.inputs[i].semantic));
    put(in + 20 * i + 4, blob.inputs[i].index);
  }
  while (out.size() % 4 != 0) out.push_back(0);
  // Taken after the padding, so the bytecode starts on a 4-byte boundary within the blob.
  const size_t code = out.size();
  out.insert(out.end(), blob.bytecode.begin(), blob.bytecode.end());
  const uint32_t header[13] = {0,
                               static_cast<uint32_t>(blob.buffers.size()),
                               static_cast<uint32_t>(blob.uniforms.size()),
                               static_cast<uint32_t>(blob.samplers.size()),
                               0,
                               static_cast<uint32_t>(blob.inputs.size()),
                               static_cast<uint32_t>(blob.bytecode.size()),
                               static_cast<uint32_t>(b),
                               static_cast<uint32_t>(u),
                               static_cast<uint32_t>(s),
                               0,
                               static_cast<uint32_t>(in),
                               static_cast<uint32_t>(blob.bytecode.empty() ? 0 : code)};
  for (int k = 0; k < 13; ++k) put(4 * k, header[k]);
  return out;
}

namespace {

// Bytes waiting to be written behind the entries, with the label that the entry's reference
// already names.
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
    // A label is made even for an empty slot, so that labels[i] belongs to shaders[i] in the
    // second pass.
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
    // Bit 31 tells a reader that a version word follows the attributes; the mask keeps a negative
    // type from setting it.
    w.U32((static_cast<uint32_t>(s.type) & 0x7FFFFFFFu) | (s.version >= 0 ? 0x80000000u : 0u));
    // An empty text is passed on as no bytes, because ShaderText would turn it into a single NUL
    // and so into a real payload.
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
    // Each version adds to the tail: 0 writes only the version word, 1 adds the four blocks, and 2
    // adds the two further references.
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
  // Queue order is file order, and each label is placed after the alignment so that it marks the
  // payload and not the padding.
  for (const Payload& p : payloads) {
    w.Align(4);
    w.Label(p.label);
    w.Raw(p.bytes);
  }
  w.EndChunk();
}

}  // namespace gamekit
