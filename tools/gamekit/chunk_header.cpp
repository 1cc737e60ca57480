/*
 * Writes the game's general header, its options, its language table and its feature list, each as
 * a chunk of its own. The general header is the delicate one: its length depends on the bytecode
 * version, and the offset of the room order decides which fields are emitted before it. Fixed
 * layouts are checked against the writer's offset, and a mismatch throws WriterError instead of
 * producing shifted fields.
 */
#include "gamekit/chunk_header.h"

namespace gamekit {
namespace {

// A string reference, or 0 for the empty text.
void OptionalString(DataWriter& w, const std::string& text) {
  if (text.empty()) {
    w.U32(0);
  } else {
    w.StringRef(text);
  }
}

// Zero-fills up to a chunk-relative offset.
void PadTo(DataWriter& w, uint32_t data, uint32_t relative) {
  const uint32_t here = w.Offset() - data;
  // Padding can only move forward, so fields that already ran past the target are reported here.
  if (here > relative) throw WriterError("gamekit GEN8: field layout overlaps");
  w.Zeros(relative - here);
}

}  // namespace

// WriteGen8 compares this result with field offsets to choose its fields, so a changed value here
// also changes which fields are written.
uint32_t Gen8_RoomOrderOffset(uint8_t v) {
  if (v <= 7) return 44;
  if (v <= 9) return 100;
  if (v == 10) return 104;
  if (v == 11) return 112;
  if (v == 12) return 120;
  if (v == 13) return 124;
  return 128;
}

void WriteGen8(DataWriter& w, const Gen8Desc& d) {
  const uint32_t data = w.BeginChunk(d.chunk_id);
  const uint8_t v = d.bytecode_version;
  const uint32_t order_at = Gen8_RoomOrderOffset(v);
  // The fields up to the room order; a version whose room order comes early
  // ends its header there (the fields after it are not part of that version).
  w.U8(d.debugger_quiet);
  w.U8(v);
  w.U16(0);
  w.U32(0);                        // 4: a string reference the engine does not read
  OptionalString(w, d.config_name);  // 8
  w.U32(d.last_instance_id);       // 12
  w.U32(d.last_tile_id);           // 16
  w.U32(d.game_id);                // 20
  w.Zeros(16);                     // 24
  if (order_at == 44) {
    // Versions 0-7: the name field is where the room order's count lies.
    PadTo(w, data, 40);
    w.StringRef(d.game_name);  // 40
  } else {
    w.StringRef(d.game_name);      // 40
    w.U32(d.major_version);        // 44
    w.Zeros(12);                   // 48
    w.U32(d.window_width);         // 60
    w.U32(d.window_height);        // 64
    w.U32(d.info_flags);           // 68
    w.Zeros(28);                   // 72
    // Each test asks whether the room order lies beyond the field's own offset. Version 11 has it
    // at 112, so the display name and the 8 zero bytes are written, while function_usage and what
    // follows are not.
    if (order_at > 100) OptionalString(w, d.display_name);  // 100 (version 10+)
    if (order_at > 104) w.Zeros(8);                        // 104
    if (order_at > 112) w.U64(d.function_usage);           // 112 (version 12+)
    if (order_at > 120) w.Zeros(4);                        // 120
    if (order_at > 124) w.U32(d.debugger_port);            // 124 (version 14+)
  }
  PadTo(w, data, order_at);
  w.U32(static_cast<uint32_t>(d.room_order.size()));
  for (uint32_t room : d.room_order) w.U32(room);
  // The game speed trailer needs both conditions; a version 14 header with major version 1 ends
  // right after the room order.
  if (v >= 14 && d.major_version >= 2) {
    w.Zeros(40);
    w.F32(d.game_speed);
  }
  w.EndChunk();
}

void WriteOptn(DataWriter& w, const OptnDesc& d) {
  const uint32_t data = w.BeginChunk("OPTN");
  if (d.new_layout) {
    w.I32(-1);                 // 0: the marker
    w.U32(d.layout_version);   // 4
    w.U64(d.flags);            // 8
    w.U32(0);                  // 16
    w.U32(d.window_colour);    // 20
    w.Zeros(36);               // 24
  } else {
    w.Zeros(16);
    w.U32(d.old_show_cursor);  // 16
    w.Zeros(12);
    w.U32(d.window_colour);    // 32
    w.Zeros(24);
    w.U32(d.old_alt_enter);    // 60
    w.Zeros(24);
    w.U32(d.old_freeze);       // 88
    w.Zeros(36);
    w.U32(d.old_abort);        // 128
    w.Zeros(8);
  }
  // Guards the fixed part, whose size the constant count relies on: the new layout adds up as 4 +
  // 4 + 8 + 4 + 4 + 36 = 60.
  if (w.Offset() - data != (d.new_layout ? 60u : 140u)) throw WriterError("gamekit OPTN: layout");
  w.U32(static_cast<uint32_t>(d.constants.size()));
  for (const auto& c : d.constants) {
    w.StringRef(c.first);
    w.StringRef(c.second);
  }
  w.EndChunk();
}

void WriteLang(DataWriter& w, const LangDesc& d) {
  w.BeginChunk("LANG");
  w.U32(d.unread_word);
  w.U32(static_cast<uint32_t>(d.languages.size()));
  w.U32(static_cast<uint32_t>(d.entries.size()));
  for (const std::string& e : d.entries) w.StringRef(e);
  for (const LanguageDesc& l : d.languages) {
    w.StringRef(l.name);
    w.StringRef(l.region);
    for (size_t i = 0; i < d.entries.size(); ++i) {
      // Each language gets exactly one text per entry, as no count is stored per language. With 3
      // entries and 2 texts the third is a reference to an empty string; surplus texts are
      // dropped.
      w.StringRef(i < l.texts.size() ? l.texts[i] : std::string());
    }
  }
  w.EndChunk();
}

void WriteFeat(DataWriter& w, const std::vector<std::string>& features) {
  w.BeginChunk("FEAT");
  w.U32(static_cast<uint32_t>(features.size()));
  for (const std::string& f : features) w.StringRef(f);
  w.EndChunk();
}

}  // namespace gamekit
