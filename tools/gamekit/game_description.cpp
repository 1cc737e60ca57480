/*
 * Parses a line-based text description into a GameDesc. Run splits the text into lines and tokens,
 * and Statement acts on the first token, adding to desc_ itself or through a method for that kind
 * of statement. Many statements extend the latest object, room, layer, font, path or track, so
 * their order in the text matters. Code names in events and moments, and the partner named in a
 * collision event, are only noted while reading and become indices once the whole text is known.
 * ParseGameDescription runs these passes in order and ends by checking the calls in the code
 * listings.
 */
#include "gamekit/game_description.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include "gamekit/builtin_names.h"
#include "gamekit/skeleton_sprites.h"

namespace gamekit {
namespace {

// The one event type whose subtype is an object index. The event statement lets such a subtype be
// a name, and ResolveEvents checks it against the object list.
constexpr uint32_t kCollisionEvent = 4;

// Serves one text: the description and the "latest item" state build up in the members and are
// never reset. Three private lists run parallel to lists in desc_: object_codes_ to objects,
// timeline_codes_ to timelines and code_sources_ to code. A statement that appends to one of a
// pair must append to the other as well, or the later passes look up the wrong element.
class Parser {
 public:
  Parser(const std::string& dir, const std::string& source) : dir_(dir), source_(source) {}

  // Blank lines are counted too, so line_ matches what an editor shows. For "a\nb" (size 3) the
  // first line ends at 1, the second starts at 2 and ends at 3, and start becomes 4, which stops
  // the loop. The result is a copy taken before events and moments have their code indices; the
  // finished description comes from Desc().
  GameDesc Run(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      ++line_;
      std::vector<std::string> tokens = Tokenize(text.substr(start, end - start));
      if (!tokens.empty()) Statement(tokens);
      start = end + 1;
    }
    return desc_;
  }

 private:
  // Reports the line in line_, so a pass that runs after the reading must set line_ back first, as
  // ResolveEvents does. Being noreturn, it lets lookups such as ObjectIndex end in a Fail without
  // a return value.
  [[noreturn]] void Fail(const std::string& what) const {
    throw DescriptionError(source_ + ":" + std::to_string(line_) + ": " + what);
  }

  // Splits at blanks, tabs and carriage returns, so files with CRLF line ends read the same. A
  // quote only opens quoted text at the start of a token: ab"c stays one plain token. Quoted text
  // ends its token at the closing quote, so "x"y gives the two tokens x and y. A pair of quotes
  // with nothing between them gives an empty token, which is why many readers test for empty()
  // before looking at the first character.
  std::vector<std::string> Tokenize(std::string_view s) const {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      // Starts a comment only where a token would begin; in a#b the sign is an ordinary character.
      if (c == '#') break;
      std::string token;
      if (c == '"') {
        ++i;
        bool closed = false;
        while (i < s.size()) {
          char d = s[i++];
          if (d == '"') {
            closed = true;
            break;
          }
          // A backslash takes the next character as it is, which is how a quote or a backslash
          // gets into quoted text; only n is turned into something else, a line break. A backslash
          // at the very end of the line leaves the text unclosed and so fails below.
          if (d == '\\') {
            if (i >= s.size()) break;
            d = s[i++];
            if (d == 'n') d = '\n';
          }
          token.push_back(d);
        }
        // Run hands over one line at a time, so quoted text cannot continue on the next line; a
        // line break inside it has to be written as \n.
        if (!closed) Fail("unterminated quoted text");
      } else {
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') token.push_back(s[i++]);
      }
      out.push_back(token);
    }
    return out;
  }

  // Base 0 lets the prefix choose the base: 0x10 is 16, and a leading zero means octal, so 010 is
  // 8. The whole token must be used up, so 12px fails. Both limits are inclusive, and callers pick
  // them to fit the type they cast the result to, which keeps those casts from cutting off bits.
  int64_t Number(const std::string& s, int64_t lo, int64_t hi) const {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    if (s.empty() || end == nullptr || *end != '\0' || errno != 0) {
      // Large unsigned hexadecimal values.
      errno = 0;
      const unsigned long long u = std::strtoull(s.c_str(), &end, 0);
      if (s.empty() || *end != '\0' || errno != 0 || s[0] == '-' ||
          u > static_cast<unsigned long long>(hi)) {
        Fail("bad number '" + s + "'");
      }
      return static_cast<int64_t>(u);
    }
    if (v < lo || v > hi) Fail("number '" + s + "' out of range");
    return v;
  }

  // A finite decimal number (a float).
  // sound FILE [flags N] [volume V] [group G] [index N] [wav FILE | tone HZ MS [rate R]]
  void SoundStatement(const std::vector<std::string>& t) {
    if (t.size() < 2) Fail("sound FILE expected");
    SoundDesc d;
    d.file_name = t[1];
    for (size_t i = 2; i < t.size(); ++i) {
      // An option that lacks its value matches none of the branches and ends up as an unknown
      // option: a line ending in "volume" fails with that word in the message.
      const bool more = i + 1 < t.size();
      if (t[i] == "flags" && more) {
        d.flags = static_cast<int32_t>(Number(t[++i], INT32_MIN, INT32_MAX));
      } else if (t[i] == "volume" && more) {
        d.volume = Decimal(t[++i]);
      } else if (t[i] == "group" && more) {
        d.group = static_cast<uint32_t>(Number(t[++i], 0, 0xFFFF));
      } else if (t[i] == "index" && more) {
        d.data_index = static_cast<int32_t>(Number(t[++i], -1, 0xFFFF));
      } else if (t[i] == "wav" && more) {
        const std::string file = t[++i];
        // Refuses a leading slash and any "..", even inside a plain name such as a..b.wav. The
        // check comes before the file is opened.
        if (file.empty() || file[0] == '/' || file.find("..") != std::string::npos) {
          Fail("WAV file '" + file + "' must be a relative path inside the game directory");
        }
        std::ifstream in(dir_.empty() ? file : dir_ + "/" + file, std::ios::binary);
        if (!in) Fail("cannot read WAV file '" + file + "'");
        // Replaces what an earlier wav, theme or tone on the same line produced, so the last of
        // them decides the sound's data.
        d.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } else if (t[i] == "theme" && more) {
        // A sound of the installed freedesktop sound theme, by its plain
        // file name.
        const std::string file = t[++i];
        // Only lower-case letters, digits, '-', '_' and '.' pass. A slash is not among them, so
        // the name cannot lead into a subfolder.
        if (file.empty() || file.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.") != std::string::npos ||
            file.find("..") != std::string::npos) {
          Fail("theme sound '" + file + "' must be a plain file name");
        }
        // A fixed system folder, not one below dir_, so the same description needs the sound theme
        // installed on the machine that does the build.
        std::ifstream in("/usr/share/sounds/freedesktop/stereo/" + file, std::ios::binary);
        if (!in) Fail("cannot read theme sound '" + file + "' (sound-theme-freedesktop)");
        d.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } else if (t[i] == "tone" && i + 2 < t.size()) {
        const double hz = Decimal(t[i + 1]);
        const int32_t ms = static_cast<int32_t>(Number(t[i + 2], 1, 60000));
        i += 2;
        int32_t rate = 22050;
        // "rate" is only looked for right behind the two tone values. For "tone 440 500 rate
        // 44100", i stands on 500 after the first step and on 44100 after this one, and the loop
        // moves on from there. Anywhere else on the line "rate" is an unknown option.
        if (i + 2 < t.size() && t[i + 1] == "rate") {
          rate = static_cast<int32_t>(Number(t[i + 2], 1000, 192000));
          i += 2;
        }
        d.data = SynthesiseToneWav(hz, ms, rate);
      } else {
        Fail("unknown sound option '" + t[i] + "'");
      }
    }
    desc_.sounds.push_back(std::move(d));
  }
  // font NAME TYPEFACE SIZE [bold] [italic] [range FIRST LAST] [entry E]
  // [scale X Y] [ascender OFFSET A] [sdf SPREAD] [line_height H]: a font
  // drawn from page entry E (none unless given).
  void FontStatement(const std::vector<std::string>& t) {
    if (t.size() < 4) Fail("font NAME TYPEFACE SIZE expected");
    auto i32 = [&](const std::string& s) { return static_cast<int32_t>(Number(s, INT32_MIN, INT32_MAX)); };
    FontDesc f;
    f.name = t[1];
    f.typeface = t[2];
    f.size = Decimal(t[3]);
    for (size_t i = 4; i < t.size(); ++i) {
      if (t[i] == "bold") {
        f.bold = true;
      } else if (t[i] == "italic") {
        f.italic = true;
      } else if (t[i] == "range" && i + 2 < t.size()) {
        f.first = static_cast<uint32_t>(Number(t[i + 1], 0, 0xFFFF));
        f.last = static_cast<uint32_t>(Number(t[i + 2], 0, 0xFFFFFFFF));
        i += 2;
      } else if (t[i] == "entry" && i + 1 < t.size()) {
        // The number is stored unchecked against page_entries, so the page entry may be described
        // after the font.
        f.page_entry = static_cast<int32_t>(Number(t[i + 1], -1, INT32_MAX));
        ++i;
      } else if (t[i] == "scale" && i + 2 < t.size()) {
        f.scale_x = Decimal(t[i + 1]);
        f.scale_y = Decimal(t[i + 2]);
        i += 2;
      } else if (t[i] == "ascender" && i + 2 < t.size()) {
        f.ascender_offset = i32(t[i + 1]);
        f.ascender = i32(t[i + 2]);
        i += 2;
      } else if ((t[i] == "sdf" || t[i] == "line_height") && i + 1 < t.size()) {
        (t[i] == "sdf" ? f.sdf_spread : f.line_height) = i32(t[i + 1]);
        ++i;
      } else {
        Fail("unknown font option '" + t[i] + "'");
      }
    }
    desc_.fonts.push_back(f);
  }

  // glyph CH X Y W H SHIFT OFFSET [kern PREVIOUS AMOUNT]...: a glyph of the
  // last font, its kerning pairs in the order given.
  void GlyphStatement(const std::vector<std::string>& t) {
    if (t.size() < 8) Fail("glyph CH X Y W H SHIFT OFFSET expected");
    // The glyph joins fonts.back(), so glyph lines must stand directly under their font, before
    // the next font statement.
    if (desc_.fonts.empty()) Fail("glyph before any font");
    auto i16 = [&](const std::string& s) { return static_cast<int16_t>(Number(s, INT16_MIN, INT16_MAX)); };
    FontGlyphDesc g;
    g.ch = static_cast<uint16_t>(Number(t[1], 0, 0xFFFF));
    g.x = i16(t[2]);
    g.y = i16(t[3]);
    g.w = i16(t[4]);
    g.h = i16(t[5]);
    g.shift = i16(t[6]);
    g.offset = i16(t[7]);
    // Kerning comes in groups of three tokens. With one pair the line has 11 tokens, so i is 8 and
    // the amount is at 10; with the amount left out, i + 2 reaches the size and the line fails
    // instead of being cut short.
    for (size_t i = 8; i < t.size(); i += 3) {
      if (t[i] != "kern" || i + 2 >= t.size()) Fail("kern PREVIOUS AMOUNT expected");
      g.kerning.emplace_back(static_cast<uint16_t>(Number(t[i + 1], 0, 0xFFFF)), i16(t[i + 2]));
    }
    desc_.fonts.back().glyphs.push_back(std::move(g));
  }

  // Refuses infinities, NaN and magnitudes above 3.0e38. The largest float is about 3.4e38, so
  // what passes still fits when the double is narrowed: 1e38 is accepted, 1e39 is not.
  float Decimal(const std::string& s) const {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || !std::isfinite(v) || std::fabs(v) > 3.0e38) {
      Fail("bad number '" + s + "'");
    }
    return static_cast<float>(v);
  }

  // physics circle|box|shape [density D] [friction F] [restitution R]
  // [group G] [damping LINEAR ANGULAR] [sensor] [kinematic] [asleep]
  // [points X Y ...]: the last object's physics settings.
  void PhysicsStatement(const std::vector<std::string>& t, ObjectPhysicsDesc* p) const {
    if (t.size() < 2) Fail("physics circle|box|shape expected");
    // The settings belong to an object that already exists and are not reset here. A second
    // physics line for the same object therefore changes the shape and the options it names, and
    // leaves the others as the first line set them.
    p->uses_physics = true;
    if (t[1] == "circle") {
      p->shape = 0;
    } else if (t[1] == "box") {
      p->shape = 1;
    } else if (t[1] == "shape") {
      p->shape = 2;
    } else {
      Fail("unknown physics shape '" + t[1] + "'");
    }
    for (size_t i = 2; i < t.size(); ++i) {
      // Reads the nth token after the option without moving i, so the branches below have to step
      // over what they used: one token for density, two for damping.
      auto value = [&](size_t n) {
        if (i + n >= t.size()) Fail("'" + t[i] + "' needs a value");
        return Decimal(t[i + n]);
      };
      if (t[i] == "density" || t[i] == "friction" || t[i] == "restitution") {
        (t[i] == "density" ? p->density : t[i] == "friction" ? p->friction : p->restitution) = value(1);
        ++i;
      } else if (t[i] == "group") {
        if (i + 1 >= t.size()) Fail("'group' needs a value");
        p->group = static_cast<int32_t>(Number(t[i + 1], INT16_MIN, INT16_MAX));
        ++i;
      } else if (t[i] == "damping") {
        p->linear_damping = value(1);
        p->angular_damping = value(2);
        i += 2;
      } else if (t[i] == "sensor") {
        p->sensor = true;
      } else if (t[i] == "kinematic") {
        p->kinematic = true;
      } else if (t[i] == "asleep") {
        p->awake = false;
      } else if (t[i] == "points") {
        // Takes the rest of the line, so points must be the last option. The list is cleared
        // first, which makes a later physics line replace the points instead of adding to them.
        // Four numbers make two points; none or an odd count fails.
        p->points.clear();
        for (++i; i < t.size(); ++i) p->points.push_back(Decimal(t[i]));
        if (p->points.empty() || p->points.size() % 2 != 0) Fail("physics points come in x, y pairs");
      } else {
        Fail("unknown physics option '" + t[i] + "'");
      }
    }
  }

  // An object index: a number, or the name of an object described earlier.
  int32_t ObjectIndex(const std::string& s, int64_t lo) const {
    // A token that starts with a digit or '-' is read as a number, so an object whose name starts
    // that way can only be referred to by its index. The number is checked against lo and not
    // against the object list, which lets it point at an object described further down. `lo` sets
    // which negative values the statement takes: 0 for tags, -1 for instances and views, any int32
    // for parents.
    if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) {
      return static_cast<int32_t>(Number(s, lo, INT32_MAX));
    }
    // With duplicate names the first object wins.
    for (size_t i = 0; i < desc_.objects.size(); ++i) {
      if (desc_.objects[i].name == s) return static_cast<int32_t>(i);
    }
    Fail("unknown object '" + s + "' (objects are named after they are described)");
  }

  //   tag KIND ASSET TAG... : KIND a type name (object, sprite, sound, room,
  //   background, path, script, font, timeline, tiles, shader, sequence,
  //   animcurve, particle_system) or number; ASSET an index, or the name of an
  //   object or sprite described earlier.
  void TagStatement(const std::vector<std::string>& t) {
    if (t.size() < 4) Fail("tag KIND ASSET TAG... expected");
    // The position in the table is the type number that gets stored: object is 0, sprite is 1,
    // particle_system is 13. Adding a word anywhere but at the end would shift the numbers of
    // those after it.
    static const char* const kKinds[] = {"object", "sprite", "sound", "room", "background", "path", "script",
                                         "font", "timeline", "tiles", "shader", "sequence", "animcurve",
                                         "particle_system"};
    TaggedAssetDesc a;
    a.type = -1;
    // The bound is the table's length and has to grow with it.
    for (int32_t i = 0; i < 14; ++i) {
      if (t[1] == kKinds[i]) a.type = i;
    }
    if (a.type < 0) a.type = static_cast<int32_t>(Number(t[1], 0, 255));
    // Only types 0 and 1 take a name for ASSET, whether the type was given as a word or as a
    // number. For the other types Number fails on a name.
    if (a.type == 0) {
      a.index = ObjectIndex(t[2], 0);
    } else if (a.type == 1) {
      a.index = SpriteIndex(t[2]);
    } else {
      a.index = static_cast<int32_t>(Number(t[2], 0, 0xFFFFFF));
    }
    // Tokens 3 and up are the tags; the size check at the top makes sure there is at least one.
    a.tags.assign(t.begin() + 3, t.end());
    desc_.tags.assets.push_back(a);
  }

  // Where curve_channel and curve_point go: the last anim_curve, a track's
  // owned curve (seq_owned_curve) or a channel's embedded curve (seq_channel
  // ... embedded).
  enum CurveTargetKind { kCurveNone, kCurveTable, kCurveOwned, kCurveEmbedded };
  // Works the pointer out anew at each call instead of keeping it, since the vectors it points
  // into move their elements when they grow. Callers should use the result at once and not hold it
  // across a push_back. Null means that no curve has been started.
  AnimCurveDesc* CurveTarget() {
    switch (curve_target_) {
      case kCurveTable: return desc_.anim_curves.empty() ? nullptr : &desc_.anim_curves.back();
      case kCurveOwned: return &LastTrack()->owned_curves.back();
      case kCurveEmbedded: return &LastTrack()->keyframes.back().channels.back().curve;
      default: return nullptr;
    }
  }

  // seq_sprite_ holds an index and not a reference, because the sprite list may grow between two
  // sequence statements. Both branches need an existing sequence, so SequenceStatement tests
  // have_sequence_ before it calls this.
  SequenceDesc& Seq() {
    if (seq_sprite_ >= 0) return desc_.sprites[static_cast<size_t>(seq_sprite_)].own_sequence.front();
    return desc_.sequences.back();
  }
  // Follows the newest track at each depth. With top-level tracks A and B, where B has one child
  // C, level 0 gives B, level 1 gives C and level 2 gives null because C has no children. Level -1
  // never enters the loop and gives null too.
  SeqTrackDesc* TrackAt(int32_t level) {
    std::vector<SeqTrackDesc>* list = &Seq().tracks;
    SeqTrackDesc* track = nullptr;
    for (int32_t l = 0; l <= level; ++l) {
      if (list->empty()) return nullptr;
      track = &list->back();
      list = &track->children;
    }
    return track;
  }
  // Never returns null. Right after a sequence statement track_level_ is -1, so a key, tag or
  // curve placed before the first seq_track fails here.
  SeqTrackDesc* LastTrack() {
    SeqTrackDesc* track = TrackAt(track_level_);
    if (track == nullptr) Fail("a track statement before any seq_track");
    return track;
  }
  // Options of the form NAME VALUE after position `from`.
  template <typename F>
  void Options(const std::vector<std::string>& t, size_t from, F&& option) {
    // The callback gets i by reference and moves it over the values it reads, so the loop goes on
    // at the next option name. Returning false means the word was not known. In that case i must
    // still stand on the word, because the message quotes it.
    for (size_t i = from; i < t.size(); ++i) {
      if (!option(t[i], i)) Fail("unknown option '" + t[i] + "'");
    }
  }
  // Moves *i onto the value before returning it, so two calls in a row read two values: for
  // "origin 8 4" the first call gives 8 and the second gives 4.
  const std::string& Arg(const std::vector<std::string>& t, size_t* i) {
    if (*i + 1 >= t.size()) Fail("'" + t[*i] + "' needs a value");
    return t[++*i];
  }

  //   sequence NAME [length L] [loop M] [speed S] [speed_type T] [origin X Y]
  //            [volume V] [sprite SPRITE] [empty]
  //   seq_track LEVEL TYPE NAME [sub N] [traits N] [exclusive]
  //   seq_tag KIND [SERIAL]
  //   seq_owned_curve
  //   seq_key FRAME LENGTH [stretch] [disabled]
  //   seq_channel CH VALUE...
  //   seq_message FRAME CH TEXT...
  //   seq_moment FRAME CH [FUNCTION]
  //   seq_event ID FUNCTION
  void SequenceStatement(const std::vector<std::string>& t) {
    const std::string& k = t[0];
    if (k == "sequence") {
      if (t.size() < 2) Fail("sequence NAME expected");
      SequenceDesc seq;
      seq.name = t[1];
      int32_t sprite = -1;
      // The lambda fills seq and sprite before either is used, so the options may come in any
      // order; the decision where the sequence goes is taken afterwards.
      Options(t, 2, [&](const std::string& o, size_t& i) {
        if (o == "length") seq.length = Decimal(Arg(t, &i));
        else if (o == "loop") seq.loop_mode = Int(Arg(t, &i));
        else if (o == "speed") seq.playback_speed = Decimal(Arg(t, &i));
        else if (o == "speed_type") seq.playback_speed_type = Int(Arg(t, &i));
        else if (o == "volume") seq.volume = Decimal(Arg(t, &i));
        else if (o == "origin") { seq.xorigin = Int(Arg(t, &i)); seq.yorigin = Int(Arg(t, &i)); }
        else if (o == "sprite") sprite = SpriteIndex(Arg(t, &i));
        else if (o == "empty") seq.empty_slot = true;
        else return false;
        return true;
      });
      if (sprite >= 0) {
        // Needed because SpriteIndex returns a numeric index without comparing it with the sprite
        // list.
        if (static_cast<size_t>(sprite) >= desc_.sprites.size()) Fail("sequence of an unknown sprite");
        SpriteDesc& owner = desc_.sprites[static_cast<size_t>(sprite)];
        owner.long_layout = true;
        // Raises the sprite's version to at least 2 and leaves a higher one as it is. The
        // assignment below replaces any sequence the sprite already owned, so the list has exactly
        // one element, the one Seq() reads with front().
        if (owner.version < 2) owner.version = 2;
        owner.own_sequence = {seq};
      } else {
        desc_.sequences.push_back(seq);
      }
      // From here on the seq_ statements work on this sequence. Setting the level to -1 forgets
      // the tracks of the sequence before, so the new one has to start with a seq_track of its own
      // at level 0.
      seq_sprite_ = sprite;
      track_level_ = -1;
      have_sequence_ = true;
      return;
    }
    if (!have_sequence_) Fail(k + " before any sequence");
    SequenceDesc& seq = Seq();
    if (k == "seq_track") {
      if (t.size() < 4) Fail("seq_track LEVEL TYPE NAME expected");
      const int32_t level = Int(t[1]);
      // A track needs a parent one level up: level 2 is accepted only if a level 1 track exists
      // under the newest level 0 track. Jumping from level 0 straight to level 2 fails.
      if (level < 0 || (level > 0 && TrackAt(level - 1) == nullptr)) Fail("seq_track level without a parent track");
      SeqTrackDesc track;
      // The description gives the type without its prefix, so Foo is stored as KZFoo. seq_channel
      // later passes this full name to SequenceTrackKind to learn how its values are to be read.
      track.type_name = "KZ" + t[2];
      track.name = t[3];
      Options(t, 4, [&](const std::string& o, size_t& i) {
        if (o == "sub") track.sub_type = Int(Arg(t, &i));
        else if (o == "traits") track.traits = Int(Arg(t, &i));
        else if (o == "exclusive") track.exclusive = 1;
        else return false;
        return true;
      });
      if (level == 0) seq.tracks.push_back(track);
      else TrackAt(level - 1)->children.push_back(track);
      // Makes the track just added the one LastTrack finds. Going back to a lower level is
      // allowed: after levels 0, 1, 1 a further 0 starts a new top-level track.
      track_level_ = level;
    } else if (k == "seq_tag") {
      Count(t, 1, 2);
      SeqTagDesc tag;
      tag.kind = static_cast<uint32_t>(Number(t[1], 0, 0xFFFFFFFF));
      // Three tokens mean that the serial was given; otherwise the tag keeps its default.
      if (t.size() == 3) tag.serial = Int(t[2]);
      LastTrack()->tags.push_back(tag);
    } else if (k == "seq_owned_curve") {
      Count(t, 0, 0);
      LastTrack()->owned_curves.emplace_back();
      // The curve_channel and curve_point lines that follow now fill this owned curve, until
      // another statement chooses a different target.
      curve_target_ = kCurveOwned;
    } else if (k == "seq_key") {
      if (t.size() < 3) Fail("seq_key FRAME LENGTH expected");
      SeqKeyframeDesc key;
      key.frame = Decimal(t[1]);
      key.length = Decimal(t[2]);
      Options(t, 3, [&](const std::string& o, size_t&) {
        if (o == "stretch") key.stretch = 1;
        else if (o == "disabled") key.disabled = 1;
        else return false;
        return true;
      });
      LastTrack()->keyframes.push_back(key);
    } else if (k == "seq_channel") {
      SeqTrackDesc* track = LastTrack();
      // The channel is added to keyframes.back(), so the track needs a seq_key first.
      if (track->keyframes.empty()) Fail("seq_channel before any seq_key");
      if (t.size() < 3) Fail("seq_channel CH VALUE... expected");
      SeqChannelDesc c;
      c.channel = Int(t[1]);
      const int32_t kind = SequenceTrackKind(track->type_name);
      size_t next = 3;
      // The track's kind decides what the tokens after CH mean. Kinds 1 and 14 accept a sprite or
      // an object by name, kinds 6 and 17 take text, and kinds without a case here read a plain
      // index. `next` is the first token that may be an option: 3 for one value, 5 for kind 2 with
      // its three values, 6 for kind 17 with its four. A new case with more than one value has to
      // set it too.
      switch (kind) {
        case 1: c.index = SpriteIndex(t[2]); break;
        case 14: c.index = ObjectIndex(t[2], -1); break;
        case 6: c.text = t[2]; break;
        case 2:
          if (t.size() < 5) Fail("seq_channel CH SOUND EMITTER MODE expected");
          c.index = Int(t[2]);
          c.emitter = Int(t[3]);
          c.mode = Int(t[4]);
          next = 5;
          break;
        case 17:
          if (t.size() < 6) Fail("seq_channel CH TEXT WRAP ALIGNMENT FONT expected");
          c.text = t[2];
          c.wrap = Int(t[3]);
          c.alignment = Int(t[4]);
          c.font = Int(t[5]);
          next = 6;
          break;
        case 3: c.value = Decimal(t[2]); break;
        case 4: c.colour = static_cast<uint32_t>(Number(t[2], 0, 0xFFFFFFFF)); break;
        default: c.index = Int(t[2]); break;
      }
      bool embedded = false;
      // Only kinds 3 and 4 accept an option, so for the others an extra token at the end of the
      // line is an error.
      Options(t, next, [&](const std::string& o, size_t& i) {
        if ((kind == 3 || kind == 4) && o == "curve") c.curve_index = Int(Arg(t, &i));
        else if ((kind == 3 || kind == 4) && o == "embedded") embedded = c.embedded_curve = true;
        else return false;
        return true;
      });
      track->keyframes.back().channels.push_back(c);
      // Set only after the channel has been pushed, because CurveTarget finds the embedded curve
      // through channels.back().
      if (embedded) curve_target_ = kCurveEmbedded;
    } else if (k == "seq_message" || k == "seq_moment") {
      if (t.size() < 3) Fail(k + " FRAME CH ... expected");
      const bool moment = k == "seq_moment";
      if (moment && t.size() > 4) Fail("seq_moment FRAME CH [FUNCTION] expected");
      // Messages and moments share this branch and differ only in the list they go to and in what
      // the last channel receives.
      std::vector<SeqKeyframeDesc>& list = moment ? seq.moments : seq.messages;
      const float frame = Decimal(t[1]);
      // Neighbouring lines with the same frame share one keyframe. Frames 10, 10, 20 give two
      // keyframes, the first with two channels. Only the last keyframe is compared, so 10, 20, 10
      // gives three. Comparing floats exactly works here because the same text parses to the same
      // value.
      if (list.empty() || list.back().frame != frame) {
        SeqKeyframeDesc key;
        key.frame = frame;
        key.length = 0;
        list.push_back(key);
      }
      SeqChannelDesc c;
      c.channel = Int(t[2]);
      if (moment) {
        // A moment without a function is still recorded, with has_function false.
        c.has_function = t.size() == 4;
        if (c.has_function) c.function = t[3];
      } else {
        c.messages.assign(t.begin() + 3, t.end());
      }
      list.back().channels.push_back(c);
    } else if (k == "seq_event") {
      Count(t, 2, 2);
      seq.events.push_back(SeqEventDesc{Int(t[1]), t[2]});
    } else {
      // Reachable because Statement sends any word starting with "seq" here, so a misspelt one
      // ends in this message.
      Fail("unknown statement '" + k + "'");
    }
  }

  // A sprite index: a number, or the name of a sprite described earlier.
  int32_t SpriteIndex(const std::string& s) const {
    // The same rule as in ObjectIndex: a digit or '-' at the start means a number, and numbers are
    // not checked against the sprite list. -1 is the only negative value let through.
    if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) {
      return static_cast<int32_t>(Number(s, -1, INT32_MAX));
    }
    for (size_t i = 0; i < desc_.sprites.size(); ++i) {
      if (desc_.sprites[i].name == s) return static_cast<int32_t>(i);
    }
    Fail("unknown sprite '" + s + "' (sprites are named after they are described)");
  }

  //   sprite NAME W H [frames N] [box|disc] [colour C...] [inset N]
  //          [png FILE] [origin X Y] [collision rectangle|precise|rotated]
  //          [bbox auto|full|manual L T R B] [masks frame|one|none]
  void SpriteStatement(const std::vector<std::string>& t) {
    if (t.size() < 4) Fail("sprite NAME W H expected");
    SpriteStripDesc strip;
    strip.name = t[1];
    strip.width = static_cast<int32_t>(Number(t[2], 1, 0x4000));
    strip.height = static_cast<int32_t>(Number(t[3], 1, 0x4000));
    std::string png;
    bool colours_given = false;
    auto i32 = [&](const std::string& v) { return static_cast<int32_t>(Number(v, INT32_MIN, INT32_MAX)); };
    for (size_t i = 4; i < t.size(); ++i) {
      const std::string& o = t[i];
      if (o == "frames" && i + 1 < t.size()) {
        strip.frames = static_cast<int32_t>(Number(t[++i], 1, 0x4000));
      } else if (o == "box" || o == "disc") {
        strip.shape = o == "box" ? StripShape::kBox : StripShape::kDisc;
      } else if (o == "colour" && i + 1 < t.size()) {
        // The first colour given drops the strip's default colours and later ones are added to it,
        // so "colour 1 colour 2" leaves exactly two whatever the defaults were.
        if (!colours_given) strip.colours.clear();
        colours_given = true;
        strip.colours.push_back(static_cast<uint32_t>(Number(t[++i], 0, 0xFFFFFFFF)));
      } else if (o == "inset" && i + 1 < t.size()) {
        strip.inset = static_cast<int32_t>(Number(t[++i], 0, 0x4000));
      } else if (o == "png" && i + 1 < t.size()) {
        png = t[++i];
      } else if (o == "origin" && i + 2 < t.size()) {
        strip.xoffset = i32(t[i + 1]);
        strip.yoffset = i32(t[i + 2]);
        i += 2;
      } else if (o == "collision" && i + 1 < t.size()) {
        const std::string& v = t[++i];
        // The three words stand for 0, 1 and 2; anything else must be a number and is stored as
        // given.
        strip.collision_kind = v == "rectangle" ? 0 : v == "precise" ? 1 : v == "rotated" ? 2 : i32(v);
      } else if (o == "bbox" && i + 1 < t.size()) {
        const std::string& v = t[++i];
        if (v == "auto") {
          strip.bbox_mode = 0;
        } else if (v == "full") {
          strip.bbox_mode = 1;
        } else if (v == "manual" && i + 4 < t.size()) {
          strip.bbox_mode = 2;
          strip.bbox_left = i32(t[i + 1]);
          strip.bbox_top = i32(t[i + 2]);
          strip.bbox_right = i32(t[i + 3]);
          strip.bbox_bottom = i32(t[i + 4]);
          i += 4;
        } else {
          Fail("bbox auto, full or manual L T R B expected");
        }
      } else if (o == "masks" && i + 1 < t.size()) {
        const std::string& v = t[++i];
        if (v == "frame") {
          strip.masks = SpriteStripDesc::Masks::kPerFrame;
        } else if (v == "one") {
          strip.masks = SpriteStripDesc::Masks::kOne;
        } else if (v == "none") {
          strip.masks = SpriteStripDesc::Masks::kNone;
        } else {
          Fail("masks frame, one or none expected");
        }
      } else {
        Fail("unknown sprite option '" + o + "'");
      }
    }
    // Loaded after the option loop, so the position of "png" on the line makes no difference and
    // only the last file named is read.
    if (!png.empty()) {
      if (png[0] == '/' || png.find("..") != std::string::npos) {
        Fail("PNG file '" + png + "' must be a relative path inside the game directory");
      }
      // A WriterError knows nothing about the description, so it is turned into a Fail, which adds
      // the source name and the line. AddSpriteStrip below gets the same treatment.
      try {
        strip.png_pixels = DecodePngFile(dir_.empty() ? png : dir_ + "/" + png, &strip.png_width, &strip.png_height);
      } catch (const WriterError& e) {
        Fail(e.what());
      }
    }
    try {
      AddSpriteStrip(desc_, strip);
    } catch (const WriterError& e) {
      Fail(e.what());
    }
  }

  // skeleton NAME json FILE atlas FILE (png FILE | page W H [fill C...])
  //          [origin X Y] [collision K] [version V] [speed S]
  // The texts are read from the files (relative to the description); the
  // atlas's one page is a PNG file or a page of vertical stripes of the
  // colours given (0xRRGGBBAA, equal widths, left to right).
  void SkeletonStatement(const std::vector<std::string>& t) {
    if (t.size() < 2) Fail("skeleton NAME expected");
    SkeletonSpriteDesc s;
    s.name = t[1];
    std::string json, atlas, png;
    SkeletonPageDesc page;
    std::vector<uint32_t> fill;
    auto i32 = [&](const std::string& v) { return static_cast<int32_t>(Number(v, INT32_MIN, INT32_MAX)); };
    for (size_t i = 2; i < t.size(); ++i) {
      const std::string& o = t[i];
      // The three file names are only collected here; the files are opened after the loop, once
      // the complete line has been accepted.
      if ((o == "json" || o == "atlas" || o == "png") && i + 1 < t.size()) {
        (o == "json" ? json : o == "atlas" ? atlas : png) = t[++i];
      } else if (o == "page" && i + 2 < t.size()) {
        page.width = static_cast<int32_t>(Number(t[i + 1], 1, 0x4000));
        page.height = static_cast<int32_t>(Number(t[i + 2], 1, 0x4000));
        i += 2;
      } else if (o == "fill") {
        // Takes tokens for as long as they start with a digit, so the next option word ends the
        // list: "fill 0xFF0000FF 0x00FF00FF origin 4 4" gives two colours and then an origin.
        while (i + 1 < t.size() && !t[i + 1].empty() && (t[i + 1][0] == '0' || std::isdigit(static_cast<unsigned char>(t[i + 1][0]))))
          fill.push_back(static_cast<uint32_t>(Number(t[++i], 0, 0xFFFFFFFF)));
      } else if (o == "origin" && i + 2 < t.size()) {
        s.xoffset = i32(t[i + 1]);
        s.yoffset = i32(t[i + 2]);
        i += 2;
      } else if (o == "collision" && i + 1 < t.size()) {
        s.collision_kind = i32(t[++i]);
      } else if (o == "version" && i + 1 < t.size()) {
        s.version = static_cast<uint32_t>(Number(t[++i], 0, 3));
      } else if (o == "speed" && i + 1 < t.size()) {
        // Number reads whole numbers only, so a speed of 1.5 is refused and 0 to 1000 is the
        // accepted range.
        s.playback_speed = static_cast<float>(Number(t[++i], 0, 1000));
      } else {
        Fail("unknown skeleton option '" + o + "'");
      }
    }
    // Also makes json and atlas mandatory: if one was left out, its name is still empty and fails
    // the first test.
    auto text = [&](const std::string& file) {
      if (file.empty() || file[0] == '/' || file.find("..") != std::string::npos) {
        Fail("skeleton file '" + file + "' must be a relative path inside the game directory");
      }
      std::ifstream in(dir_.empty() ? file : dir_ + "/" + file, std::ios::binary);
      if (!in) Fail("cannot read '" + file + "'");
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    s.json = text(json);
    s.atlas = text(atlas);
    if (!png.empty()) {
      if (png[0] == '/' || png.find("..") != std::string::npos) Fail("PNG file '" + png + "' must be a relative path");
      try {
        // The PNG's own size goes into page.width and page.height and replaces a size given with
        // "page".
        page.pixels = DecodePngFile(dir_.empty() ? png : dir_ + "/" + png, &page.width, &page.height);
      } catch (const WriterError& e) {
        Fail(e.what());
      }
    } else {
      page.pixels.assign(static_cast<size_t>(page.width) * static_cast<size_t>(page.height), 0);
      // One stripe when no colour was given, in which case the loop paints the page opaque white.
      const size_t n = fill.empty() ? 1 : fill.size();
      // Column x takes colour x * n / width in whole-number division. With width 8 and three
      // colours, columns 0 to 2 get the first, 3 to 5 the second and 6 to 7 the third. As x stays
      // below width, the index stays below n.
      for (int32_t y = 0; y < page.height; ++y)
        for (int32_t x = 0; x < page.width; ++x)
          page.pixels[static_cast<size_t>(y) * static_cast<size_t>(page.width) + static_cast<size_t>(x)] =
              fill.empty() ? 0xFFFFFFFFu : fill[static_cast<size_t>(x) * n / static_cast<size_t>(page.width)];
    }
    s.pages.push_back(page);
    // The sprite is as large as its page. These lines come after the PNG branch because decoding
    // may just have changed the size.
    s.width = page.width;
    s.height = page.height;
    AddSkeletonSprite(desc_, s);
  }

  // Counts the values after the keyword, so Count(t, 2, 3) accepts three or four tokens. Run never
  // passes an empty token list, which keeps size() - 1 from wrapping round.
  void Count(const std::vector<std::string>& t, size_t lo, size_t hi) const {
    if (t.size() - 1 < lo || t.size() - 1 > hi) Fail("wrong number of values for '" + t[0] + "'");
  }

  // Returns the text as it stands, without parsing it. Later CheckCalls goes through it line by
  // line, and the binary mode keeps those lines the same as in the file.
  std::string ReadListing(const std::string& file) const {
    if (file.empty() || file[0] == '/' || file.find("..") != std::string::npos) {
      Fail("listing file '" + file + "' must be a relative path inside the game directory");
    }
    const std::string path = ListingPath(file);
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read listing '" + path + "'");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Used both for opening a listing and for code_sources_, so a message about a listing shows the
  // path it was read from.
  std::string ListingPath(const std::string& file) const { return dir_.empty() ? file : dir_ + "/" + file; }

  // Trailing "key value" options of code and entry statements.
  template <typename T>
  void EntryOptions(const std::vector<std::string>& t, size_t from, T* e) const {
    // The options are strict pairs, so i advances by two and a name without a value is refused
    // before it is looked at.
    for (size_t i = from; i < t.size(); i += 2) {
      if (i + 1 >= t.size()) Fail("'" + t[i] + "' needs a value");
      // The limit of 0x1FFF (8191) applies to args and locals alike. It also means that nobody can
      // write 0xFFFF, which the code statement relies on as its mark for "locals not given".
      const int64_t v = Number(t[i + 1], 0, 0x1FFF);
      if (t[i] == "args") {
        e->args = static_cast<uint16_t>(v);
      } else if (t[i] == "locals") {
        e->locals = static_cast<uint16_t>(v);
      } else if (t[i] == "arg_flags") {
        // A tighter limit than the shared one above, so it needs its own test: 7 passes, 8 does
        // not.
        if (v > 7) Fail("arg_flags is 0 to 7");
        e->arg_flags = static_cast<uint16_t>(v);
      } else {
        Fail("unknown option '" + t[i] + "'");
      }
    }
  }

  // extension package NAME [version V] [folder F] [extra T] | extension empty
  // | extension file FILE [init NAME] [final NAME] [kind N]
  // | extension function NAME ID [external NAME] [returns text|number|N] [kind N] [args TYPE...]
  // | extension option NAME bool|number|text|N TEXT [raw]
  void Extension(const std::vector<std::string>& t) {
    if (t.size() < 2) Fail("extension package|empty|file|function|option expected");
    std::vector<ExtPackageDesc>& packages = desc_.extensions;
    // Words for function return and argument types: text is 1 and number is 2. Extension options
    // further down use a different numbering, so this helper does not fit them.
    auto type_of = [&](const std::string& word) -> uint32_t {
      if (word == "text") return 1;
      if (word == "number") return 2;
      return static_cast<uint32_t>(Number(word, 0, 0xFFFFFFFF));
    };
    const std::string& what = t[1];
    if (what == "empty") {
      Count(t, 1, 1);
      ExtPackageDesc p;
      // An empty slot keeps its place in the package list but cannot take files, functions or
      // options; the test further down refuses them until a real package follows.
      p.empty_slot = true;
      packages.push_back(p);
      return;
    }
    if (what == "package") {
      if (t.size() < 3) Fail("extension package NAME expected");
      ExtPackageDesc p;
      p.name = t[2];
      for (size_t i = 3; i + 1 < t.size(); i += 2) {
        if (t[i] == "version") p.version = t[i + 1];
        else if (t[i] == "folder") p.folder = t[i + 1];
        else if (t[i] == "extra") p.extra = t[i + 1];
        else Fail("unknown extension package option '" + t[i] + "'");
      }
      // A complete line has an odd number of tokens: the two words and the name make 3 and each
      // option adds 2. An even count means that the last option has no value, which the loop above
      // would have skipped without a word.
      if (t.size() % 2 == 0) Fail("extension package: an option without its value");
      packages.push_back(p);
      return;
    }
    // The remaining forms extend the latest package, so there has to be one and it must not be an
    // empty slot.
    if (packages.empty() || packages.back().empty_slot) Fail("extension " + what + " before an extension package");
    ExtPackageDesc& p = packages.back();
    if (what == "file") {
      if (t.size() < 3) Fail("extension file FILE expected");
      ExtFileDesc f;
      f.file_name = t[2];
      for (size_t i = 3; i + 1 < t.size(); i += 2) {
        if (t[i] == "init") f.init_function = t[i + 1];
        else if (t[i] == "final") f.final_function = t[i + 1];
        else if (t[i] == "kind") f.kind = static_cast<uint32_t>(Number(t[i + 1], 0, 0xFFFFFFFF));
        else Fail("unknown extension file option '" + t[i] + "'");
      }
      if (t.size() % 2 == 0) Fail("extension file: an option without its value");
      p.files.push_back(f);
    } else if (what == "function") {
      if (t.size() < 4) Fail("extension function NAME ID expected");
      // Functions belong to the latest file of the package, so an "extension file" line has to
      // come first.
      if (p.files.empty()) Fail("extension function before an extension file");
      ExtFunctionDesc fn;
      fn.name = t[2];
      fn.id = static_cast<uint32_t>(Number(t[3], 0, 0xFFFFFFFF));
      size_t i = 4;
      // Reads pairs up to the word "args", which takes the rest of the line and so has to come
      // last.
      for (; i < t.size(); i += 2) {
        if (t[i] == "args") break;
        if (i + 1 >= t.size()) Fail("extension function: an option without its value");
        if (t[i] == "external") fn.external_name = t[i + 1];
        else if (t[i] == "returns") fn.return_type = type_of(t[i + 1]);
        else if (t[i] == "kind") fn.kind = static_cast<uint32_t>(Number(t[i + 1], 0, 0xFFFFFFFF));
        else Fail("unknown extension function option '" + t[i] + "'");
      }
      // The first ++i steps over "args". If that word was absent, i already equals the size, goes
      // one past it and the loop does not run.
      for (++i; i < t.size(); ++i) fn.arg_types.push_back(type_of(t[i]));
      p.files.back().functions.push_back(fn);
    } else if (what == "option") {
      if (t.size() < 5 || t.size() > 6) Fail("extension option NAME TYPE TEXT [raw] expected");
      ExtOptionDesc o;
      o.name = t[2];
      const std::string& type = t[3];
      // Here bool is 0, number is 1 and text is 2, unlike type_of above, where text is 1 and
      // number is 2.
      o.type = type == "bool" ? 0u : type == "number" ? 1u : type == "text" ? 2u
                                                                          : static_cast<uint32_t>(Number(type, 0, 0xFFFFFFFF));
      o.text = t[4];
      if (t.size() == 6) {
        if (t[5] != "raw") Fail("unknown extension option flag '" + t[5] + "'");
        o.raw = true;
      }
      p.options.push_back(o);
    } else {
      Fail("unknown extension statement '" + what + "'");
    }
  }

  // Picks the handler by the first token. Simple settings overwrite their field, so the last line
  // wins, while lists grow in the order of the text, and that order gives objects, sprites and
  // rooms their indices. Lines about part of something larger, such as an event, a point or an
  // instance, go to the latest item of that kind and fail if there is none yet.
  void Statement(const std::vector<std::string>& t) {
    const std::string& k = t[0];
    Gen8Desc& h = desc_.header;
    if (k == "name") {
      Count(t, 1, 1);
      h.game_name = t[1];
    } else if (k == "display") {
      Count(t, 1, 1);
      h.display_name = t[1];
    } else if (k == "config") {
      Count(t, 1, 1);
      h.config_name = t[1];
    } else if (k == "bytecode") {
      Count(t, 1, 1);
      // BuildGame switches to the new code format from 15 upwards and also passes this value to
      // the object and font writers, so changing it affects more than the header.
      h.bytecode_version = static_cast<uint8_t>(Number(t[1], 0, 255));
    } else if (k == "major") {
      Count(t, 1, 1);
      h.major_version = static_cast<uint32_t>(Number(t[1], 0, 0xFFFFFFFF));
    } else if (k == "game_id") {
      Count(t, 1, 1);
      h.game_id = static_cast<uint32_t>(Number(t[1], 0, 0xFFFFFFFF));
    } else if (k == "last_instance_id") {
      Count(t, 1, 1);
      // A lower bound only: BuildGame raises it to the highest instance id found in the rooms.
      h.last_instance_id = static_cast<uint32_t>(Number(t[1], 0, 0x7FFFFFFF));
    } else if (k == "debugger") {
      Count(t, 1, 1);
      if (t[1] != "on" && t[1] != "off") Fail("debugger on|off expected");
      // The field has the opposite sense to the word: "on" stores 0 and "off" stores 1.
      h.debugger_quiet = t[1] == "on" ? 0 : 1;
    } else if (k == "debugger_port") {
      Count(t, 1, 1);
      h.debugger_port = static_cast<uint32_t>(Number(t[1], 1, 65535));
    } else if (k == "window") {
      Count(t, 2, 2);
      h.window_width = static_cast<uint32_t>(Number(t[1], 1, 65535));
      h.window_height = static_cast<uint32_t>(Number(t[2], 1, 65535));
    } else if (k == "speed") {
      Count(t, 1, 1);
      char* end = nullptr;
      const double v = std::strtod(t[1].c_str(), &end);
      // Written as a negated range test so that NaN, which strtod can return and which compares
      // false with everything, is refused as well.
      if (*end != '\0' || !(v >= 0.0 && v <= 10000.0)) Fail("bad speed '" + t[1] + "'");
      h.game_speed = static_cast<float>(v);
    } else if (k == "info_flags") {
      Count(t, 1, 1);
      h.info_flags = static_cast<uint32_t>(Number(t[1], 0, 0xFFFFFFFF));
    } else if (k == "option_flags") {
      Count(t, 1, 1);
      desc_.options.flags = static_cast<uint64_t>(Number(t[1], 0, INT64_MAX));
    } else if (k == "window_colour") {
      Count(t, 1, 1);
      desc_.options.window_colour = static_cast<uint32_t>(Number(t[1], 0, 0xFFFFFF));
    } else if (k == "constant") {
      Count(t, 2, 2);
      desc_.options.constants.emplace_back(t[1], t[2]);
    } else if (k == "extension") {
      Extension(t);
    } else if (k == "feature") {
      Count(t, 1, 1);
      desc_.features.push_back(t[1]);
    } else if (k == "lang_entry") {
      Count(t, 1, 1);
      // Texts belong to entries by position, and each language line is checked against the number
      // of entries known at that moment. An entry added afterwards would escape that check, so the
      // list is closed by the first language.
      if (!desc_.languages.languages.empty()) Fail("lang_entry after a language");
      desc_.languages.entries.push_back(t[1]);
      desc_.with_languages = true;
    } else if (k == "language") {
      if (t.size() < 3) Fail("language NAME REGION [TEXT...] expected");
      // Fewer texts than entries are accepted. The size test above comes first, so the subtraction
      // cannot wrap round.
      if (t.size() - 3 > desc_.languages.entries.size()) Fail("more texts than lang_entry names");
      LanguageDesc l;
      l.name = t[1];
      l.region = t[2];
      l.texts.assign(t.begin() + 3, t.end());
      desc_.languages.languages.push_back(l);
      desc_.with_languages = true;
    } else if (k == "code") {
      if (t.size() < 3) Fail("code NAME FILE expected");
      CodeBlockDesc block;
      block.name = t[1];
      block.listing = ReadListing(t[2]);
      // Pushed together with the block at the end of this branch, so that code_sources_[b] always
      // belongs to desc_.code[b]; CheckCalls needs this to name the right file.
      code_sources_.push_back(ListingPath(t[2]));
      SubEntryDesc opts;
      // Marks "locals not given". EntryOptions accepts 0x1FFF at most, so a written value can
      // never equal it, and below it becomes -1 in the block. An explicit "locals 0" thus stays
      // different from no option.
      opts.locals = 0xFFFF;
      EntryOptions(t, 3, &opts);
      block.args = opts.args;
      block.arg_flags = opts.arg_flags;
      block.locals = opts.locals == 0xFFFF ? -1 : opts.locals;
      desc_.code.push_back(block);
    } else if (k == "entry") {
      if (t.size() < 4) Fail("entry BLOCK NAME LABEL expected");
      CodeBlockDesc* block = nullptr;
      for (CodeBlockDesc& b : desc_.code) {
        if (b.name == t[1]) block = &b;
      }
      if (block == nullptr) Fail("no code block '" + t[1] + "'");
      SubEntryDesc e;
      e.name = t[2];
      e.label = t[3];
      EntryOptions(t, 4, &e);
      // An entry takes a code index right after its block and shifts those of the blocks that
      // follow. Indices are therefore not worked out while reading, and an entry line may come
      // after events that already name later blocks.
      block->entries.push_back(e);
    } else if (k == "script") {
      Count(t, 2, 3);
      // The code stays a name here and BuildGame looks it up. An empty name, written as a pair of
      // quotes, becomes index -1 there.
      GameScriptDesc s{t[1], t[2], false};
      if (t.size() == 4) {
        if (t[3] != "static") Fail("unknown option '" + t[3] + "'");
        s.static_mark = true;
      }
      desc_.scripts.push_back(s);
    } else if (k == "global_init") {
      Count(t, 1, 1);
      // Kept as a name too; BuildGame resolves it and throws a WriterError if no code entry has
      // it.
      desc_.global_init.push_back(t[1]);
    } else if (k == "game_end") {
      Count(t, 1, 1);
      desc_.game_end.push_back(t[1]);
    } else if (k == "object") {
      if (t.size() < 2) Fail("object NAME expected");
      ObjectDesc o;
      o.name = t[1];
      for (size_t i = 2; i < t.size(); ++i) {
        if (t[i] == "solid") {
          o.solid = true;
        } else if (t[i] == "invisible") {
          o.visible = false;
        } else if (t[i] == "persistent") {
          o.persistent = true;
        } else if (t[i] == "managed") {
          o.managed = true;
        } else if (t[i] == "depth" && i + 1 < t.size()) {
          o.depth = static_cast<int32_t>(Number(t[i + 1], INT32_MIN, INT32_MAX));
          ++i;
        } else if (t[i] == "parent" && i + 1 < t.size()) {
          // The object joins the list only at the end of this branch, so a parent given by name
          // must be described earlier, and naming the object itself fails. A number may be any
          // int32, negative ones included.
          o.parent = ObjectIndex(t[i + 1], INT32_MIN);
          ++i;
        } else if ((t[i] == "sprite" || t[i] == "mask") && i + 1 < t.size()) {
          (t[i] == "sprite" ? o.sprite : o.mask) = SpriteIndex(t[i + 1]);
          ++i;
        } else {
          Fail("unknown object option '" + t[i] + "'");
        }
      }
      desc_.objects.push_back(o);
      // Keeps object_codes_ as long as desc_.objects; the event branch writes to the last element
      // of both.
      object_codes_.emplace_back();
    } else if (k == "event") {
      Count(t, 3, 3);
      if (desc_.objects.empty()) Fail("event before any object");
      ObjectEventDesc e;
      e.type = static_cast<uint32_t>(Number(t[1], 0, 14));
      // A collision event's subtype is the other object: its index, or its
      // name (it may be described later: both are resolved at the end).
      const bool named = e.type == kCollisionEvent && !t[2].empty() &&
                         !std::isdigit(static_cast<unsigned char>(t[2][0]));
      // For a collision with a named partner the subtype waits for ResolveEvents, as that object
      // may not exist yet. In the remaining cases it has to be a number.
      if (!named) e.subtype = static_cast<uint32_t>(Number(t[2], 0, 0xFFFFFFFF));
      desc_.objects.back().events.push_back(e);
      // Runs parallel to the events list just extended. The line is kept because an unknown code
      // or object only shows after the whole text was read, when line_ has moved on.
      object_codes_.back().push_back({t[3], named ? t[2] : std::string(), line_});
    } else if (k == "tag") {
      TagStatement(t);
    } else if (k == "tags_version") {
      Count(t, 1, 1);
      desc_.tags.version = static_cast<int32_t>(Number(t[1], INT32_MIN, INT32_MAX));
    } else if (k == "physics") {
      if (desc_.objects.empty()) Fail("physics before any object");
      PhysicsStatement(t, &desc_.objects.back().physics);
    } else if (k == "room_physics") {
      Count(t, 3, 3);
      if (desc_.rooms.empty()) Fail("room_physics before any room");
      RoomDesc& room = desc_.rooms.back();
      room.physics_world = true;
      room.gravity_x = Decimal(t[1]);
      room.gravity_y = Decimal(t[2]);
      room.pix_to_metres = Decimal(t[3]);
      // The scale must be above 0; both 0 and negative values are refused.
      if (!(room.pix_to_metres > 0.0f)) Fail("room_physics needs a scale above 0");
    } else if (k == "audio_group") {
      Count(t, 1, 1);
      desc_.audio_groups.push_back(t[1]);
    } else if (k == "sound") {
      SoundStatement(t);
    } else if (k == "path") {
      if (t.size() < 2) Fail("path NAME expected");
      PathDesc p;
      p.name = t[1];
      for (size_t i = 2; i < t.size(); ++i) {
        if (t[i] == "straight" || t[i] == "smooth") {
          p.kind = t[i] == "smooth" ? 1 : 0;
        } else if (t[i] == "closed" || t[i] == "open") {
          p.closed = t[i] == "closed";
        } else if (t[i] == "precision" && i + 1 < t.size()) {
          p.precision = static_cast<int32_t>(Number(t[i + 1], INT32_MIN, INT32_MAX));
          ++i;
        } else {
          Fail("unknown path option '" + t[i] + "'");
        }
      }
      desc_.paths.push_back(p);
    } else if (k == "sprite") {
      SpriteStatement(t);
    } else if (k == "skeleton") {
      SkeletonStatement(t);
    } else if (k == "texture_page") {
      if (t.size() < 3) Fail("texture_page W H expected");
      TexturePageDesc page;
      page.width = static_cast<uint32_t>(Number(t[1], 1, 0x4000));
      page.height = static_cast<uint32_t>(Number(t[2], 1, 0x4000));
      size_t i = 3;
      // Options end at the word "pixels" and the rest of the line is pixel values, so no option
      // can follow them.
      for (; i < t.size() && t[i] != "pixels"; ++i) {
        if (t[i] == "external") {
          page.external = true;
        } else if ((t[i] == "file" || t[i] == "mips" || t[i] == "flags") && i + 1 < t.size()) {
          const uint32_t v = static_cast<uint32_t>(Number(t[i + 1], 0, 0xFFFFFFFF));
          (t[i] == "file" ? page.file_index : t[i] == "mips" ? page.mips : page.flags) = v;
          ++i;
        } else {
          Fail("unknown texture_page option '" + t[i] + "'");
        }
      }
      // Steps over "pixels" first. Without that word i is already at the end and no pixels are
      // read; such a page is passed over by WriteExternalPageFiles even when it is external.
      for (++i; i < t.size(); ++i) page.pixels.push_back(static_cast<uint32_t>(Number(t[i], 0, 0xFFFFFFFF)));
      if (page.pixels.size() > size_t{page.width} * page.height) Fail("more pixels than the page holds");
      desc_.texture_pages.push_back(page);
    } else if (k == "texture_group") {
      if (t.size() < 2) Fail("texture_group NAME expected");
      TextureGroupDesc g;
      g.name = t[1];
      // The list that plain numbers currently go to. "textures 0 1 sprites 4" puts 0 and 1 into
      // textures and 4 into sprites. The options type, dir and ext set it back to null, so a stray
      // number after their value is an error and does not land in the list before.
      std::vector<int32_t>* list = nullptr;
      for (size_t i = 2; i < t.size(); ++i) {
        if ((t[i] == "type" || t[i] == "dir" || t[i] == "ext") && i + 1 < t.size()) {
          if (t[i] == "type") g.load_type = static_cast<int32_t>(Number(t[i + 1], INT32_MIN, INT32_MAX));
          if (t[i] == "dir") {
            g.with_directory = true;
            g.directory = t[i + 1];
          }
          if (t[i] == "ext") g.extension = t[i + 1];
          ++i;
          list = nullptr;
        } else if (t[i] == "textures") {
          list = &g.textures;
        } else if (t[i] == "sprites") {
          list = &g.sprites;
        } else if (t[i] == "fonts") {
          list = &g.fonts;
        } else if (t[i] == "tilesets") {
          list = &g.tilesets;
        } else if (list != nullptr) {
          list->push_back(static_cast<int32_t>(Number(t[i], INT32_MIN, INT32_MAX)));
        } else {
          Fail("unknown texture_group option '" + t[i] + "'");
        }
      }
      desc_.texture_groups.push_back(g);
    } else if (k == "page_entry") {
      if (t.size() < 6) Fail("page_entry PAGE X Y W H expected");
      auto i16 = [&](const std::string& s) { return static_cast<int16_t>(Number(s, INT16_MIN, INT16_MAX)); };
      PageEntryDesc e;
      e.page = i16(t[1]);
      e.src_x = i16(t[2]);
      e.src_y = i16(t[3]);
      // Target and bound sizes start out equal to the source size, and the options below replace
      // them. "page_entry 0 0 0 32 16" has all three at 32 by 16; adding "bound 40 20" changes
      // only the bound.
      e.src_w = e.target_w = e.bound_w = i16(t[4]);
      e.src_h = e.target_h = e.bound_h = i16(t[5]);
      for (size_t i = 6; i < t.size(); ++i) {
        if (t[i] == "target" && i + 4 < t.size()) {
          e.target_x = i16(t[i + 1]);
          e.target_y = i16(t[i + 2]);
          e.target_w = i16(t[i + 3]);
          e.target_h = i16(t[i + 4]);
          i += 4;
        } else if (t[i] == "bound" && i + 2 < t.size()) {
          e.bound_w = i16(t[i + 1]);
          e.bound_h = i16(t[i + 2]);
          i += 2;
        } else {
          Fail("unknown page_entry option '" + t[i] + "'");
        }
      }
      desc_.page_entries.push_back(e);
    } else if (k == "font") {
      FontStatement(t);
    } else if (k == "glyph") {
      GlyphStatement(t);
    } else if (k == "background_asset") {
      if (t.size() < 2) Fail("background_asset NAME expected");
      BackgroundDesc b;
      b.name = t[1];
      for (size_t i = 2; i < t.size(); ++i) {
        if (t[i] == "transparent") {
          b.transparent = true;
        } else if (t[i] == "smooth") {
          b.smooth = true;
        } else if (t[i] == "preload") {
          b.preload = true;
        } else if (t[i] == "plain") {
          b.layout = BackgroundLayout::kPlain;
        } else if (t[i] == "versioned") {
          b.layout = BackgroundLayout::kVersioned;
        } else if (t[i] == "entry" && i + 1 < t.size()) {
          b.page_entry = static_cast<int32_t>(Number(t[i + 1], -1, INT32_MAX));
          ++i;
        } else if (t[i] == "version" && i + 1 < t.size()) {
          b.block_version = static_cast<int32_t>(Number(t[i + 1], INT32_MIN, INT32_MAX));
          ++i;
        } else {
          Fail("unknown background_asset option '" + t[i] + "'");
        }
      }
      desc_.backgrounds.push_back(b);
    } else if (k == "tile_set") {
      if (t.size() < 3) Fail("tile_set TW TH expected");
      if (desc_.backgrounds.empty()) Fail("tile_set before any background_asset");
      // Changes the latest background_asset in place, so the tile data has to follow its asset
      // directly. Options left out keep the values the asset already has.
      BackgroundDesc& b = desc_.backgrounds.back();
      auto i32 = [&](const std::string& s) { return static_cast<int32_t>(Number(s, INT32_MIN, INT32_MAX)); };
      b.tile_width = i32(t[1]);
      b.tile_height = i32(t[2]);
      for (size_t i = 3; i < t.size(); ++i) {
        if (t[i] == "separators" && i + 2 < t.size()) {
          b.horizontal_separator = i32(t[i + 1]);
          b.vertical_separator = i32(t[i + 2]);
          i += 2;
        } else if ((t[i] == "columns" || t[i] == "tiles" || t[i] == "frames" || t[i] == "mask") &&
                   i + 1 < t.size()) {
          (t[i] == "columns" ? b.columns : t[i] == "tiles" ? b.tile_count
                                         : t[i] == "frames" ? b.frame_count : b.mask_sprite) = i32(t[i + 1]);
          ++i;
        } else if (t[i] == "frame_length" && i + 1 < t.size()) {
          // Stored from the full 64-bit range, so it goes through Number directly and not through
          // the 32-bit helper used for the other values.
          b.frame_length = Number(t[i + 1], INT64_MIN, INT64_MAX);
          ++i;
        } else {
          Fail("unknown tile_set option '" + t[i] + "'");
        }
      }
    } else if (k == "tile_frames") {
      if (desc_.backgrounds.empty()) Fail("tile_frames before any background_asset");
      for (size_t i = 1; i < t.size(); ++i) {
        // Appends, so a long frame list can be spread over several tile_frames lines.
        desc_.backgrounds.back().frames.push_back(static_cast<uint32_t>(Number(t[i], 0, 0xFFFFFFFF)));
      }
    } else if (k == "point") {
      Count(t, 2, 3);
      if (desc_.paths.empty()) Fail("point before any path");
      PathPointDesc point;
      point.x = Decimal(t[1]);
      point.y = Decimal(t[2]);
      if (t.size() == 4) point.speed = Decimal(t[3]);
      desc_.paths.back().points.push_back(point);
    } else if (k == "anim_curve") {
      // anim_curve NAME: a curve of the ACRV chunk; its channels follow.
      Count(t, 1, 1);
      AnimCurveDesc curve;
      curve.name = t[1];
      desc_.anim_curves.push_back(curve);
      // Later curve_channel and curve_point lines go to this curve again, even if a track's curve
      // was the target just before.
      curve_target_ = kCurveTable;
    } else if (k == "curve_channel") {
      // curve_channel NAME TYPE [ITERATIONS]: TYPE 0 linear, 1 Catmull-Rom,
      // 2 Bezier (other numbers are written as given).
      Count(t, 2, 3);
      // The target can be a table curve, a track's own curve or a channel's embedded one; this
      // branch treats them alike.
      if (CurveTarget() == nullptr) Fail("curve_channel before any anim_curve");
      CurveChannelDesc channel;
      channel.name = t[1];
      channel.type = static_cast<int32_t>(Number(t[2], INT32_MIN, INT32_MAX));
      if (t.size() == 4) channel.iterations = static_cast<int32_t>(Number(t[3], INT32_MIN, INT32_MAX));
      CurveTarget()->channels.push_back(channel);
    } else if (k == "curve_point") {
      // curve_point POSITION VALUE [BEFORE_X BEFORE_Y AFTER_X AFTER_Y]
      if (t.size() != 3 && t.size() != 7) Fail("curve_point POSITION VALUE [BX BY AX AY] expected");
      if (CurveTarget() == nullptr || CurveTarget()->channels.empty()) {
        Fail("curve_point before any curve_channel");
      }
      CurvePointDesc point;
      point.posx = Decimal(t[1]);
      point.value = Decimal(t[2]);
      // The four handle values come together or not at all: the test at the top lets only 3 or 7
      // tokens through.
      if (t.size() == 7) {
        point.before[0] = Decimal(t[3]);
        point.before[1] = Decimal(t[4]);
        point.after[0] = Decimal(t[5]);
        point.after[1] = Decimal(t[6]);
      }
      CurveTarget()->channels.back().points.push_back(point);
    } else if (k.rfind("seq", 0) == 0) {
      // Chosen by prefix, so one branch serves sequence and the seq_ words. room_sequence does not
      // start with "seq" and has its own branch.
      SequenceStatement(t);
    } else if (k == "particle_emitter") {
      ParticleEmitterStatement(t);
    } else if (k == "particle_system") {
      ParticleSystemStatement(t);
    } else if (k == "embedded_image") {
      // embedded_image NAME SPRITE: the sprite's first frame, by its name.
      Count(t, 2, 2);
      EmbeddedImageDesc image;
      image.name = t[1];
      for (const SpriteDesc& s : desc_.sprites) {
        // Takes the page entry of the sprite's first frame. A sprite without frames is passed
        // over, so it leads to the same message as a name that was not found.
        if (s.name == t[2] && !s.frames.empty()) image.page_entry = s.frames[0];
      }
      if (image.page_entry < 0) Fail("embedded_image: no sprite '" + t[2] + "' described before it");
      desc_.embedded_images.push_back(image);
    } else if (k == "timeline") {
      Count(t, 1, 1);
      TimelineDesc tl;
      tl.name = t[1];
      desc_.timelines.push_back(tl);
      // Keeps timeline_codes_ as long as desc_.timelines, as object_codes_ does for objects.
      timeline_codes_.emplace_back();
    } else if (k == "moment") {
      Count(t, 2, 2);
      if (desc_.timelines.empty()) Fail("moment before any timeline");
      TimelineMomentDesc m;
      m.time = static_cast<int32_t>(Number(t[1], INT32_MIN, INT32_MAX));
      desc_.timelines.back().moments.push_back(m);
      // The moment is stored without its code index; ResolveMoments finds the name here under the
      // same two positions and fills it in.
      timeline_codes_.back().push_back(t[2]);
    } else if (k == "room_sequence") {
      // room_sequence SEQUENCE...: the last room's sequence list (format 3).
      if (desc_.rooms.empty()) Fail("room_sequence before any room");
      if (desc_.rooms.back().format_version < 3) Fail("room_sequence in a room below format 3");
      // Only numbers are taken here, not sequence names, and several room_sequence lines add to
      // the same list.
      for (size_t i = 1; i < t.size(); ++i) desc_.rooms.back().sequence_list.push_back(Int(t[i]));
    } else if (k == "room") {
      if (t.size() < 2) Fail("room NAME expected");
      RoomDesc r;
      r.name = t[1];
      size_t i = 2;
      int numbers = 0;
      // Up to three leading numbers are width, height and speed, and the first word ends them.
      // "room r 640 480" sets the size and leaves the speed at its default, "room r" leaves all
      // three, and a single number is refused below because a width alone says nothing about the
      // height.
      while (i < t.size() && numbers < 3 && !t[i].empty() && (std::isdigit(static_cast<unsigned char>(t[i][0])))) {
        const int32_t v = static_cast<int32_t>(Number(t[i], 0, 1000000));
        (numbers == 0 ? r.width : numbers == 1 ? r.height : r.speed) = v;
        ++numbers;
        ++i;
      }
      if (numbers == 1) Fail("room needs both width and height");
      std::string code;
      for (; i < t.size(); ++i) {
        if (t[i] == "persistent") {
          r.persistent = true;
        } else if ((t[i] == "code" || t[i] == "caption") && i + 1 < t.size()) {
          (t[i] == "code" ? code : r.caption) = t[i + 1];
          ++i;
        } else if (t[i] == "format" && i + 1 < t.size()) {
          r.format_version = static_cast<int16_t>(Number(t[i + 1], 1, 3));
          ++i;
        } else {
          Fail("unknown room option '" + t[i] + "'");
        }
      }
      desc_.rooms.push_back(r);
      // Pushed even when the room names no code, because BuildGame pairs this list with the rooms
      // by position. Leaving out the empty ones would give a later room's code to an earlier room.
      desc_.room_creation_code.push_back(code);
    } else if (k == "instance") {
      Count(t, 4, 4);
      if (desc_.rooms.empty()) Fail("instance before any room");
      RoomInstanceDesc in;
      in.x = static_cast<int32_t>(Number(t[1], INT32_MIN, INT32_MAX));
      in.y = static_cast<int32_t>(Number(t[2], INT32_MIN, INT32_MAX));
      in.object_index = ObjectIndex(t[3], -1);
      // BuildGame compares these ids with the header's last instance id and raises that one if
      // needed.
      in.instance_id = static_cast<int32_t>(Number(t[4], 0, INT32_MAX));
      RoomDesc& room = desc_.rooms.back();
      room.instances.push_back(in);
      // After an instance layer the instance also stands on that layer.
      if (!room.layers.empty() && room.layers.back().type == kLayerInstances) {
        room.layers.back().instance_ids.push_back(in.instance_id);
      }
    } else if (k == "tile") {
      Count(t, 9, 9);
      if (desc_.rooms.empty()) Fail("tile before any room");
      int32_t v[9];
      // Nine whole numbers in a fixed order: position, background, offset in the background, size,
      // depth and id. They are read as a block because none of them is optional.
      for (int j = 0; j < 9; ++j) v[j] = static_cast<int32_t>(Number(t[j + 1], INT32_MIN, INT32_MAX));
      RoomTileDesc tile;
      tile.x = v[0];
      tile.y = v[1];
      tile.background = v[2];
      tile.xo = v[3];
      tile.yo = v[4];
      tile.w = v[5];
      tile.h = v[6];
      tile.depth = v[7];
      tile.id = v[8];
      desc_.rooms.back().tiles.push_back(tile);
    } else if (k == "background") {
      if (t.size() < 4) Fail("background INDEX X Y expected");
      if (desc_.rooms.empty()) Fail("background before any room");
      // Counts only the backgrounds described so far: the eighth is accepted, the ninth fails.
      if (desc_.rooms.back().backgrounds.size() >= 8) Fail("a room has 8 background slots");
      RoomBackgroundDesc b;
      b.index = static_cast<int32_t>(Number(t[1], -1, INT32_MAX));
      b.x = static_cast<int32_t>(Number(t[2], INT32_MIN, INT32_MAX));
      b.y = static_cast<int32_t>(Number(t[3], INT32_MIN, INT32_MAX));
      for (size_t i = 4; i < t.size(); ++i) {
        if (t[i] == "visible") b.visible = true;
        else if (t[i] == "foreground") b.foreground = true;
        else if (t[i] == "stretch") b.stretch = true;
        else Fail("unknown background option '" + t[i] + "'");
      }
      desc_.rooms.back().backgrounds.push_back(b);
    } else if (k == "view") {
      ViewStatement(t);
    } else if (k == "layer") {
      LayerStatement(t);
    } else if (k == "property") {
      Count(t, 2, 3);
      // -1 accepts a layer of any type, so properties are not tied to effect layers.
      RoomLayerDesc& layer = LastLayer(t[0], -1);
      RoomEffectPropertyDesc p;
      if (t[1] == "float") p.kind = kPropertyFloat;
      else if (t[1] == "colour") p.kind = kPropertyColour;
      else if (t[1] == "texture") p.kind = kPropertyTexture;
      else p.kind = static_cast<int32_t>(Number(t[1], INT32_MIN, INT32_MAX));
      p.name = t[2];
      // A missing value is recorded as such and is not the same as an empty text, which would
      // arrive as a fourth token.
      if (t.size() == 4) p.value = t[3]; else p.no_value = true;
      layer.properties.push_back(p);
    } else if (k == "layer_background") {
      if (t.size() < 2) Fail("layer_background SPRITE expected");
      RoomLayerBackgroundDesc& b = LastLayer(t[0], kLayerBackground).background;
      b.sprite = Int(t[1]);
      // Options with a value pass ++i, so i first moves onto the value; the helpers then check
      // that this position is still on the line.
      for (size_t i = 2; i < t.size(); ++i) {
        if (t[i] == "hidden") b.visible = false;
        else if (t[i] == "foreground") b.foreground = true;
        else if (t[i] == "htiled") b.htiled = true;
        else if (t[i] == "vtiled") b.vtiled = true;
        else if (t[i] == "stretch") b.stretch = true;
        else if (t[i] == "colour") b.colour = Colour(t, ++i);
        else if (t[i] == "frame") b.first_frame = DecimalAt(t, ++i);
        else if (t[i] == "speed") b.anim_speed = DecimalAt(t, ++i);
        else if (t[i] == "speed_type") b.speed_type = IntAt(t, ++i);
        else Fail("unknown layer_background option '" + t[i] + "'");
      }
    } else if (k == "layer_instance") {
      Count(t, 1, 1);
      // Adds only the id to the layer and creates no instance. The instance statement does both
      // when the latest layer is an instance layer, so using both for one id lists it twice.
      LastLayer(t[0], kLayerInstances).instance_ids.push_back(Int(t[1]));
    } else if (k == "layer_tile") {
      if (t.size() < 8) Fail("layer_tile X Y SPRITE SX SY W H expected");
      RoomLayerTileDesc tile;
      tile.x = Int(t[1]);
      tile.y = Int(t[2]);
      tile.sprite = Int(t[3]);
      tile.source_x = Int(t[4]);
      tile.source_y = Int(t[5]);
      tile.width = Int(t[6]);
      tile.height = Int(t[7]);
      for (size_t i = 8; i < t.size(); ++i) {
        if (t[i] == "scale") {
          // Checked before the first value is read, so that the message can name "scale" itself.
          TwoValues(t, i);
          tile.xscale = DecimalAt(t, ++i);
          tile.yscale = DecimalAt(t, ++i);
        } else if (t[i] == "colour") {
          tile.colour = Colour(t, ++i);
        } else {
          Fail("unknown layer_tile option '" + t[i] + "'");
        }
      }
      LastLayer(t[0], kLayerAssets).tiles.push_back(tile);
    } else if (k == "layer_sprite" || k == "layer_sequence" || k == "layer_particles") {
      AssetStatement(t);
    } else if (k == "tilemap") {
      if (t.size() < 4) Fail("tilemap TILESET W H [WORD...] expected");
      RoomLayerTilemapDesc& m = LastLayer(t[0], kLayerTilemap).tilemap;
      m.tile_set = Int(t[1]);
      m.width = static_cast<int32_t>(Number(t[2], 0, 65536));
      m.height = static_cast<int32_t>(Number(t[3], 0, 65536));
      // Multiplied in 64 bits: width and height may both be 65536, and their product, 4294967296,
      // does not fit an int32. The limit below allows 2048 by 2048 cells and stops the allocation
      // from growing beyond that.
      const int64_t cells = static_cast<int64_t>(m.width) * m.height;
      if (cells > (int64_t{1} << 22)) Fail("tilemap of more than 4194304 cells");
      if (static_cast<int64_t>(t.size()) - 4 > cells) Fail("more tile words than cells");
      // Cells without a word stay 0. Words on this line fill the map row by row from the top left
      // and may stop early.
      m.tiles.assign(static_cast<size_t>(cells), 0u);
      for (size_t i = 4; i < t.size(); ++i) {
        m.tiles[i - 4] = static_cast<uint32_t>(Number(t[i], 0, 0xFFFFFFFF));
      }
      // The first tilemap_row after this line writes row 0, over any words given here.
      tilemap_rows_ = 0;
    } else if (k == "tilemap_row") {
      RoomLayerTilemapDesc& m = LastLayer(t[0], kLayerTilemap).tilemap;
      if (tilemap_rows_ >= m.height) Fail("more tile rows than the tilemap has");
      if (static_cast<int64_t>(t.size()) - 1 > m.width) Fail("more tile words than the row holds");
      // Row n starts n * width cells into the map: with a width of 20 the third row starts at 40.
      // A row with fewer words leaves its remaining cells as they were and still counts as a row.
      const size_t row = static_cast<size_t>(tilemap_rows_) * static_cast<size_t>(m.width);
      for (size_t i = 1; i < t.size(); ++i) m.tiles[row + i - 1] = static_cast<uint32_t>(Number(t[i], 0, 0xFFFFFFFF));
      ++tilemap_rows_;
    } else {
      Fail("unknown statement '" + k + "'");
    }
  }

  int32_t Int(const std::string& s) const { return static_cast<int32_t>(Number(s, INT32_MIN, INT32_MAX)); }
  // The option value at t[i].
  const std::string& ValueAt(const std::vector<std::string>& t, size_t i) const {
    // t[i - 1] is the option's name, since callers have just stepped from it onto i. When an
    // option has several values that token may be a value instead, which is why such options call
    // TwoValues first.
    if (i >= t.size()) Fail("'" + t[i - 1] + "' needs a value");
    return t[i];
  }
  int32_t IntAt(const std::vector<std::string>& t, size_t i) const { return Int(ValueAt(t, i)); }
  float DecimalAt(const std::vector<std::string>& t, size_t i) const { return Decimal(ValueAt(t, i)); }
  // An option of two values at t[i]: checks that both follow it.
  void TwoValues(const std::vector<std::string>& t, size_t i) const {
    if (i + 2 >= t.size()) Fail("'" + t[i] + "' needs two values");
  }
  uint32_t Colour(const std::vector<std::string>& t, size_t i) const {
    return static_cast<uint32_t>(Number(ValueAt(t, i), 0, 0xFFFFFFFF));
  }

  // The last layer of the last room; `type` -1 takes a layer of any type.
  RoomLayerDesc& LastLayer(const std::string& statement, int32_t type) {
    // The reference points into the room's layer list and holds only until the next layer is
    // added, so statements use it and let go of it. Passing a type of 0 or more makes sure that,
    // for example, tilemap data is not written into a background layer.
    if (desc_.rooms.empty() || desc_.rooms.back().layers.empty()) Fail(statement + " before any layer");
    RoomLayerDesc& layer = desc_.rooms.back().layers.back();
    if (type >= 0 && layer.type != type) Fail(statement + " on a layer of another type");
    return layer;
  }

  //   view X Y W H [port X Y W H] [border H V] [speed H V] [follow OBJECT]
  void ViewStatement(const std::vector<std::string>& t) {
    if (t.size() < 5) Fail("view X Y W H expected");
    if (desc_.rooms.empty()) Fail("view before any room");
    RoomDesc& room = desc_.rooms.back();
    if (room.views.size() >= 8) Fail("a room has 8 views");
    RoomViewDesc v;
    v.enabled = true;
    v.xview = Int(t[1]);
    v.yview = Int(t[2]);
    v.wview = Int(t[3]);
    v.hview = Int(t[4]);
    // The port starts out as large as the view, so "view 0 0 320 240" is shown unscaled. The port
    // option replaces position and size together.
    v.wport = v.wview;
    v.hport = v.hview;
    for (size_t i = 5; i < t.size(); ++i) {
      if (t[i] == "port") {
        if (i + 4 >= t.size()) Fail("'port' needs four values");
        v.xport = IntAt(t, ++i);
        v.yport = IntAt(t, ++i);
        v.wport = IntAt(t, ++i);
        v.hport = IntAt(t, ++i);
      } else if (t[i] == "border") {
        TwoValues(t, i);
        v.hborder = IntAt(t, ++i);
        v.vborder = IntAt(t, ++i);
      } else if (t[i] == "speed") {
        TwoValues(t, i);
        v.hspeed = IntAt(t, ++i);
        v.vspeed = IntAt(t, ++i);
      } else if (t[i] == "follow") {
        // -1 may be given as the object; a name must belong to an object described earlier.
        v.object = ObjectIndex(ValueAt(t, ++i), -1);
      } else {
        Fail("unknown view option '" + t[i] + "'");
      }
    }
    room.views.push_back(v);
    room.flags |= 1u;  // the room's views are on
  }

  //   layer NAME ID TYPE DEPTH [offset X Y] [speed H V] [hidden] [effect_off] [effect NAME]
  void LayerStatement(const std::vector<std::string>& t) {
    if (t.size() < 5) Fail("layer NAME ID TYPE DEPTH expected");
    if (desc_.rooms.empty()) Fail("layer before any room");
    if (desc_.rooms.back().format_version < 2) Fail("layer in a room of format 1");
    RoomLayerDesc layer;
    layer.name = t[1];
    layer.id = Int(t[2]);
    // The words are short for the type constants, and other types can be given as numbers. The
    // type set here decides which layer_ statements LastLayer accepts afterwards.
    if (t[3] == "background") layer.type = kLayerBackground;
    else if (t[3] == "instances") layer.type = kLayerInstances;
    else if (t[3] == "assets") layer.type = kLayerAssets;
    else if (t[3] == "tilemap") layer.type = kLayerTilemap;
    else if (t[3] == "effect") layer.type = kLayerEffect;
    else layer.type = Int(t[3]);
    layer.depth = Int(t[4]);
    for (size_t i = 5; i < t.size(); ++i) {
      if (t[i] == "offset") {
        TwoValues(t, i);
        layer.x_offset = DecimalAt(t, ++i);
        layer.y_offset = DecimalAt(t, ++i);
      } else if (t[i] == "speed") {
        TwoValues(t, i);
        layer.h_speed = DecimalAt(t, ++i);
        layer.v_speed = DecimalAt(t, ++i);
      } else if (t[i] == "hidden") {
        layer.visible = false;
      } else if (t[i] == "effect_off") {
        layer.effect_enabled = false;
      } else if (t[i] == "effect") {
        layer.effect_name = ValueAt(t, ++i);
      } else {
        Fail("unknown layer option '" + t[i] + "'");
      }
    }
    // Added only once the line has been read in full. From now on this is the layer that layer_
    // lines, properties and instances go to.
    desc_.rooms.back().layers.push_back(layer);
  }

  //   layer_sprite NAME SPRITE X Y [scale XS YS] [colour C] [speed S] [speed_type T] [frame F] [angle A]
  //   layer_sequence NAME SEQUENCE X Y [...] [head H] in place of frame
  //   layer_particles NAME ASSET X Y [scale XS YS] [colour C] [angle A]
  void AssetStatement(const std::vector<std::string>& t) {
    if (t.size() < 5) Fail(t[0] + " NAME INDEX X Y expected");
    RoomLayerDesc& layer = LastLayer(t[0], kLayerAssets);
    // If both are false the statement is layer_particles; Statement sends only these three words
    // here.
    const bool sprite = t[0] == "layer_sprite", sequence = t[0] == "layer_sequence";
    // Defaults for options left out: natural size, normal speed, start at 0, no turn, and a colour
    // with all bits set.
    float xscale = 1.0f, yscale = 1.0f, speed = 1.0f, at = 0.0f, angle = 0.0f;
    uint32_t colour = 0xFFFFFFFFu;
    int32_t speed_type = 0;
    for (size_t i = 5; i < t.size(); ++i) {
      if (t[i] == "scale") {
        TwoValues(t, i);
        xscale = DecimalAt(t, ++i);
        yscale = DecimalAt(t, ++i);
      } else if (t[i] == "colour") {
        colour = Colour(t, ++i);
      } else if (t[i] == "angle") {
        angle = DecimalAt(t, ++i);
      } else if ((sprite || sequence) && t[i] == "speed") {
        speed = DecimalAt(t, ++i);
      } else if ((sprite || sequence) && t[i] == "speed_type") {
        speed_type = IntAt(t, ++i);
      } else if ((sprite && t[i] == "frame") || (sequence && t[i] == "head")) {
        at = DecimalAt(t, ++i);
      } else {
        Fail("unknown " + t[0] + " option '" + t[i] + "'");
      }
    }
    if (sprite) {
      // These initialisers go by position, so their order must follow the struct's fields;
      // inserting a field there means changing the matching list here.
      layer.sprites.push_back({t[1], Int(t[2]), Int(t[3]), Int(t[4]), xscale, yscale, colour, speed,
                               speed_type, at, angle});
    } else if (sequence) {
      layer.sequences.push_back({t[1], Int(t[2]), Int(t[3]), Int(t[4]), xscale, yscale, colour, speed,
                                 speed_type, at, angle});
    } else {
      // Particles take no speed, speed type or start position. The loop above refuses those
      // options for them, so nothing that was read gets dropped.
      layer.particles.push_back({t[1], Int(t[2]), Int(t[3]), Int(t[4]), xscale, yscale, colour, angle});
    }
  }

 public:
  // Object events name code entries; their indices are known once every
  // code statement was read (code indices follow the blocks' order).
  // A collision event's other object must be one of the game's.
  // particle_emitter NAME [OPTION VALUES...]: the options of
  // tools/gamekit/README.md, each with its fixed count of values.
  void ParticleEmitterStatement(const std::vector<std::string>& t) {
    if (t.size() < 2) Fail("particle_emitter NAME expected");
    ParticleEmitterDesc e;
    e.name = t[1];
    size_t i = 2;
    // Reads as many as hi values while the next token looks like a number, and asks for at least
    // lo. In "speed 1 2 direction 0 360" speed takes two of its four possible values and stops at
    // the word; the two places not given keep their defaults. In the message i has already moved
    // by n, so t[i - n] is the option's name again.
    const auto floats = [&](float* out, size_t lo, size_t hi) {
      size_t n = 0;
      while (n < hi && i + 1 < t.size() && !t[i + 1].empty() &&
             (std::isdigit(static_cast<unsigned char>(t[i + 1][0])) || t[i + 1][0] == '-' || t[i + 1][0] == '.')) {
        out[n++] = Decimal(t[++i]);
      }
      if (n < lo) Fail("particle_emitter option '" + t[i - n] + "' needs " + std::to_string(lo) + " values");
    };
    // Unlike floats, takes the next token whatever it looks like and leaves it to Number to refuse
    // a word.
    const auto integer = [&](int32_t* out) {
      if (i + 1 >= t.size()) Fail("particle_emitter option '" + t[i] + "' needs a value");
      *out = static_cast<int32_t>(Number(t[++i], INT32_MIN, INT32_MAX));
    };
    for (; i < t.size(); ++i) {
      const std::string& o = t[i];
      float unit[3];
      if (o == "burst") e.mode = 1;
      else if (o == "stream") e.mode = 0;
      else if (o == "disabled") e.enabled = false;
      else if (o == "relative") e.relative = true;
      else if (o == "additive") e.additive = true;
      else if (o == "animate") e.animate = true;
      else if (o == "stretch") e.stretch = true;
      else if (o == "random_image") e.random_image = true;
      else if (o == "orientation_relative") e.orientation_relative = true;
      else if (o == "number") floats(&e.number, 1, 1);
      else if (o == "delay" || o == "interval") {
        // Three values: the two ends of the range and the unit. They are read into a scratch array
        // because the unit goes to a separate integer field: "delay 1 2 1" gives the range 1 to 2
        // and the unit 1.
        floats(unit, 3, 3);
        float* range = o == "delay" ? e.delay : e.interval;
        range[0] = unit[0];
        range[1] = unit[1];
        (o == "delay" ? e.delay_unit : e.interval_unit) = static_cast<int32_t>(unit[2]);
      }
      else if (o == "distribution") integer(&e.distribution);
      else if (o == "region_shape") integer(&e.region_shape);
      else if (o == "region") floats(e.region, 4, 4);
      else if (o == "shape") integer(&e.shape);
      else if (o == "sprite") integer(&e.sprite);
      else if (o == "life") floats(e.life, 2, 2);
      else if (o == "scale") floats(e.scale, 2, 2);
      else if (o == "size") floats(e.size, 8, 8);
      else if (o == "speed") floats(e.speed, 2, 4);
      else if (o == "direction") floats(e.direction, 2, 4);
      else if (o == "orientation") floats(e.orientation, 2, 4);
      else if (o == "gravity") floats(e.gravity, 2, 2);
      else if (o == "colours") {
        // Runs over the emitter's whole colour array, so a shorter list fails instead of leaving
        // old colours at the end.
        for (uint32_t& c : e.colours) {
          if (i + 1 >= t.size()) Fail("colours needs three 0xAABBGGRR values");
          c = static_cast<uint32_t>(Number(t[++i], 0, 0xFFFFFFFF));
        }
      }
      else if (o == "death") { integer(&e.death_type); integer(&e.death_number); }
      else if (o == "step") { integer(&e.step_type); integer(&e.step_number); }
      else Fail("unknown particle_emitter option '" + o + "'");
    }
    desc_.particle_emitters.push_back(e);
  }

  // particle_system NAME [origin X Y] [new_to_old] [global] [emitters E...]
  // where each E is an emitter's name or index.
  void ParticleSystemStatement(const std::vector<std::string>& t) {
    if (t.size() < 2) Fail("particle_system NAME expected");
    ParticleSystemDesc s;
    s.name = t[1];
    for (size_t i = 2; i < t.size(); ++i) {
      if (t[i] == "origin" && i + 2 < t.size()) {
        s.xorigin = static_cast<int32_t>(Number(t[i + 1], INT32_MIN, INT32_MAX));
        s.yorigin = static_cast<int32_t>(Number(t[i + 2], INT32_MIN, INT32_MAX));
        i += 2;
      } else if (t[i] == "new_to_old") {
        s.draw_order = 1;
      } else if (t[i] == "global") {
        s.global_space = true;
      } else if (t[i] == "emitters") {
        // Takes the rest of the line, so emitters must be the last option.
        for (++i; i < t.size(); ++i) {
          int32_t index = -1;
          for (size_t k = 0; k < desc_.particle_emitters.size(); ++k) {
            if (desc_.particle_emitters[k].name == t[i]) index = static_cast<int32_t>(k);
          }
          // Names are tried before numbers here, the other way round from ObjectIndex: an emitter
          // named 2 is found by name before index 2 is considered. A number is stored without a
          // check against the emitter list.
          if (index < 0) index = static_cast<int32_t>(Number(t[i], INT32_MIN, INT32_MAX));
          s.emitters.push_back(index);
        }
      } else {
        Fail("unknown particle_system option '" + t[i] + "'");
      }
    }
    desc_.particle_systems.push_back(s);
  }

  // Goes through objects and events with the same two positions the event statement filled, so
  // object_codes_ and the event lists must still match. It has to run after the complete text was
  // read, because only then are the code indices and the object list final.
  void ResolveEvents() {
    for (size_t o = 0; o < desc_.objects.size(); ++o) {
      for (size_t e = 0; e < desc_.objects[o].events.size(); ++e) {
        const EventNames& names = object_codes_[o][e];
        ObjectEventDesc& event = desc_.objects[o].events[e];
        // Puts the event's own line back so that Fail points at it and not at the last line of the
        // text.
        line_ = names.line;
        event.code_index = IndexOfCode(names.code);
        if (event.code_index < 0) {
          Fail("event of object '" + desc_.objects[o].name + "' names unknown code '" + names.code + "'");
        }
        // For other event types the subtype is a plain number and stays as it was read.
        if (event.type != kCollisionEvent) continue;
        if (!names.other.empty()) {
          // Looks through all objects, including those described after the event, which
          // ObjectIndex could not have seen during reading.
          const int32_t other = NamedObject(names.other);
          if (other < 0) Fail("collision event of object '" + desc_.objects[o].name + "' with unknown object '" +
                              names.other + "'");
          event.subtype = static_cast<uint32_t>(other);
        } else if (event.subtype >= desc_.objects.size()) {
          Fail("collision event of object '" + desc_.objects[o].name + "' with unknown object " +
               std::to_string(event.subtype) + " (the game has " + std::to_string(desc_.objects.size()) +
               " objects)");
        }
      }
    }
  }
  // Every "call.i NAME" of the listings names a script of the game or a
  // built-in function of the engine.
  void CheckCalls() {
    // The built-in names depend on the major version and the info flags, so the header must have
    // its final values; the same listing can pass for one version and fail for another. Scripts
    // and extension functions are added by name.
    std::set<std::string> known = BuiltinFunctionNames(desc_.header.major_version, desc_.header.info_flags);
    for (const GameScriptDesc& script : desc_.scripts) known.insert(script.name);
    for (const ExtPackageDesc& p : desc_.extensions) {
      for (const ExtFileDesc& f : p.files) {
        for (const ExtFunctionDesc& fn : f.functions) known.insert(fn.name);
      }
    }
    for (size_t b = 0; b < desc_.code.size(); ++b) {
      const std::string_view listing = desc_.code[b].listing;
      // Counts within the listing. Errors here name the listing file and its line, which is why
      // they are thrown directly and not through Fail, which would name the description.
      int line = 0;
      size_t start = 0;
      while (start <= listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        ++line;
        const std::string name = CalledName(listing.substr(start, end - start));
        // An empty name means that the line calls nothing by name and needs no lookup.
        if (!name.empty() && known.count(name) == 0) {
          throw DescriptionError(code_sources_[b] + ":" + std::to_string(line) + ": call of unknown function '" +
                                 name + "' (neither a built-in function nor a script of the game)");
        }
        start = end + 1;
      }
    }
  }
  // Timeline moments name code entries the same way.
  void ResolveMoments() {
    // Works like ResolveEvents, but no line was kept for a moment, so the message names the
    // timeline and the source file only.
    for (size_t i = 0; i < desc_.timelines.size(); ++i) {
      for (size_t m = 0; m < desc_.timelines[i].moments.size(); ++m) {
        const std::string& name = timeline_codes_[i][m];
        desc_.timelines[i].moments[m].code_index = IndexOfCode(name);
        if (desc_.timelines[i].moments[m].code_index < 0) {
          throw DescriptionError(source_ + ": moment of timeline '" + desc_.timelines[i].name +
                                 "' names unknown code '" + name + "'");
        }
      }
    }
  }
  // Refers to the parser's own description, so it is valid only while the parser lives;
  // ParseGameDescription copies it when it returns.
  GameDesc& Desc() { return desc_; }

 private:
  // Returns -1 instead of failing, so that ResolveEvents can word the error with the object and
  // its event.
  int32_t NamedObject(const std::string& name) const {
    for (size_t i = 0; i < desc_.objects.size(); ++i) {
      if (desc_.objects[i].name == name) return static_cast<int32_t>(i);
    }
    return -1;
  }

  // The function a listing line calls by name ("call.i NAME ARGC", after an
  // optional "label:"), or "" (no call, or a call by number).
  static std::string CalledName(std::string_view line) {
    // Cuts off a comment first. Without a ';' find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find(';'));
    std::istringstream words{std::string(line)};
    std::string op, name;
    words >> op;
    // Skips one label only. "again: call.i foo 1" gives foo, as does the line without the label.
    if (!op.empty() && op.back() == ':') words >> op;
    if (op != "call.i" || !(words >> name)) return "";
    const unsigned char c = static_cast<unsigned char>(name[0]);
    // A target that starts with a digit or a sign is a call by number, which CheckCalls does not
    // look up.
    return std::isdigit(c) || c == '-' || c == '+' ? "" : name;
  }

  // A block takes one index and its entries take the next ones. If block a has entries a1 and a2
  // and block b follows, the indices are 0, 1, 2 and 3. The order must agree with the one the code
  // chunk is written in, or events and moments would run the wrong code. Returns -1 for an unknown
  // name; the callers turn that into an error.
  int32_t IndexOfCode(const std::string& name) const {
    int32_t index = 0;
    for (const CodeBlockDesc& b : desc_.code) {
      if (b.name == name) return index;
      ++index;
      for (const SubEntryDesc& e : b.entries) {
        if (e.name == name) return index;
        ++index;
      }
    }
    return -1;
  }

  // The folder that files named in the text are relative to. When it is empty the names are used
  // as they are, relative to the working directory.
  std::string dir_;
  std::string source_;
  // Counts from 1, since Run raises it before it looks at a line.
  int line_ = 0;
  GameDesc desc_;
  // What each object's event names, and the line of its statement.
  struct EventNames {
    std::string code;
    // Empty for other events and for a collision partner given by number.
    std::string other;  // a collision event's other object by name
    int line = 0;
  };
  // Indexed by object and then by event, just like desc_.objects and their events.
  std::vector<std::vector<EventNames>> object_codes_;
  std::vector<std::string> code_sources_;  // each code block's listing file
  // Indexed by timeline and then by moment; holds the code names until ResolveMoments.
  std::vector<std::vector<std::string>> timeline_codes_;
  int32_t tilemap_rows_ = 0;  // rows tilemap_row has written since the last tilemap
  int32_t curve_target_ = 0;  // a CurveTargetKind
  int32_t seq_sprite_ = -1;  // the sequence statements' sprite, or -1 (the last SEQN sequence)
  // Depth of the track that LastTrack returns, or -1 when the current sequence has no track yet.
  int32_t track_level_ = -1;
  // Stays true once the first sequence was read; until then Seq() has nothing to return.
  bool have_sequence_ = false;
};

}  // namespace

// The order matters. Run has to see the whole text before names can be resolved, and CheckCalls
// needs the complete script and extension lists as well as the final header. The value Run returns
// is ignored because it lacks the code indices; the result is copied from the parser at the end.
GameDesc ParseGameDescription(std::string_view text, const std::string& dir, const std::string& source_name) {
  Parser parser(dir, source_name);
  parser.Run(text);
  parser.ResolveEvents();
  parser.ResolveMoments();
  parser.CheckCalls();
  return parser.Desc();
}

// `dir` serves twice: the description is read from it, and files named inside are looked up
// relative to it. The full path is passed as the source name, so error messages begin with it.
GameDesc LoadGameDescription(const std::string& dir) {
  const std::string path = dir + "/" + kDescriptionFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DescriptionError("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return ParseGameDescription(text.str(), dir, path);
}

}  // namespace gamekit
