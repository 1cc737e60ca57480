/*
 * Turns atlas text into an Atlas of pages and regions, and tells the host's texture hooks when
 * pages come and go. Atlas::create pulls lines from an AtlasReader and keeps a current page and a
 * current region; which of the two is open decides what the next line means. Values go straight
 * into the open object, and a region's derived fields are worked out once it ends. A syntax error
 * is thrown by the reader and ends in create as a null result. Textures are requested after the
 * whole text has been read, and the dispose hook runs from the destructor.
 */
#include "skeleton/runtime/atlas.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace skel {
namespace {

// Atomic because an atlas may be loaded on a worker thread while another thread sets the hooks.
// Null means no hook is called.
std::atomic<PageCreateTextureHook> g_createTexture{nullptr};
std::atomic<PageDisposeTextureHook> g_disposeTexture{nullptr};

// Largest page side and region coordinate the reader takes.
constexpr int kMaxPixels = 1 << 20;

// Thrown by AtlasReader::fail with the finished message and caught in Atlas::create. It does not
// derive from std::exception, so a handler for that type would not catch it.
struct AtlasError {
  String text;
};

// Input of nothing but blanks gives an empty view, which is how a line holding only spaces still
// counts as the blank line that ends a page.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Folds ASCII letters only and ignores the locale, so the keywords match the same way on every
// system.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class AtlasReader {
 public:
  // Holds a view and copies nothing: the caller's buffer must outlive the reader and the views it
  // hands out.
  AtlasReader(const char* text, size_t length) : text_(text, length) {
    size_t nul = text_.find('\0');
    if (nul != std::string_view::npos) text_ = text_.substr(0, nul);
  }

  // The next line, false at the end. Lines end in \n (a \r before it is
  // trimmed with the other whitespace).
  bool nextLine(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    // Steps past the \n. With no final \n this becomes size + 1, which the >= test above takes as
    // the end; a text that does end in \n yields no extra empty line.
    pos_ = end + 1;
    ++lineNumber_;
    return true;
  }

  [[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    char head[64];
    std::snprintf(head, sizeof head, "atlas line %d: ", lineNumber_);
    AtlasError error;
    error.text = head;
    error.text += what;
    if (!detail.empty()) {
      error.text += ": ";
      // The detail is copied and cut to 80 characters, so a huge line cannot swell the message.
      error.text.append(detail.substr(0, 80));
    }
    throw error;
  }

  // Splits "a, b, c" into at most 4 values; fails on more.
  int values(std::string_view s, std::string_view out[4]) {
    int n = 0;
    while (true) {
      size_t comma = s.find(',');
      std::string_view part = trim(s.substr(0, comma));
      // Tested before storing, so a fifth part fails instead of writing past out[3]. Empty parts
      // are kept: "1,,2" gives three values and an empty string gives one, and toInt then rejects
      // the empty ones.
      if (n == 4) fail("too many values", s);
      out[n++] = part;
      if (comma == std::string_view::npos) break;
      s = s.substr(comma + 1);
    }
    return n;
  }

  int toInt(std::string_view s, int min, int max) {
    int value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole string must be consumed: "12px" stops at the p and fails. A number too big for int
    // sets ec and is reported here too, not as out of range.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) fail("not an integer", s);
    if (value < min || value > max) fail("value out of range", s);
    return value;
  }

  void ints(std::string_view key, std::string_view s, int count, int* out, int min, int max) {
    std::string_view parts[4];
    if (values(s, parts) != count) fail("wrong number of values for", key);
    for (int i = 0; i < count; ++i) out[i] = toInt(parts[i], min, max);
  }

  int lineNumber_ = 0;

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Unknown is not in the table, so text cannot select it. No return is needed after the loop
// because fail does not return.
AtlasFormat parseFormat(AtlasReader& r, std::string_view s) {
  static const std::pair<const char*, AtlasFormat> kFormats[] = {
      {"Alpha", AtlasFormat::Alpha},       {"Intensity", AtlasFormat::Intensity},
      {"LuminanceAlpha", AtlasFormat::LuminanceAlpha}, {"RGB565", AtlasFormat::RGB565},
      {"RGBA4444", AtlasFormat::RGBA4444}, {"RGB888", AtlasFormat::RGB888},
      {"RGBA8888", AtlasFormat::RGBA8888}};
  for (auto& [name, format] : kFormats)
    if (equalsNoCase(s, name)) return format;
  r.fail("unknown page format", s);
}

AtlasFilter parseFilter(AtlasReader& r, std::string_view s) {
  static const std::pair<const char*, AtlasFilter> kFilters[] = {
      {"Nearest", AtlasFilter::Nearest},
      {"Linear", AtlasFilter::Linear},
      {"MipMap", AtlasFilter::MipMap},
      {"MipMapNearestNearest", AtlasFilter::MipMapNearestNearest},
      {"MipMapLinearNearest", AtlasFilter::MipMapLinearNearest},
      {"MipMapNearestLinear", AtlasFilter::MipMapNearestLinear},
      {"MipMapLinearLinear", AtlasFilter::MipMapLinearLinear}};
  for (auto& [name, filter] : kFilters)
    if (equalsNoCase(s, name)) return filter;
  r.fail("unknown page filter", s);
}

bool parseBool(AtlasReader& r, std::string_view s) {
  if (equalsNoCase(s, "true")) return true;
  if (equalsNoCase(s, "false")) return false;
  r.fail("not true or false", s);
}

}  // namespace

void setAtlasPageHooks(PageCreateTextureHook create, PageDisposeTextureHook dispose) {
  g_createTexture.store(create);
  g_disposeTexture.store(dispose);
}

// Gives the packed rectangle as it lies on the page, without turning its corners; attachments do
// that themselves. For example, a 30 x 10 region at 90 degrees, placed at (64, 0) on a 128 x 128
// page, covers 10 x 30 pixels: u = 0.5, u2 = 74/128, v = 0, v2 = 30/128.
void AtlasRegion::updateUVs() {
  float pw = page && page->width > 0 ? float(page->width) : 0.0f;
  float ph = page && page->height > 0 ? float(page->height) : 0.0f;
  if (pw == 0 || ph == 0) {
    u = v = u2 = v2 = 0;
    return;
  }
  // A region packed at 90 or 270 degrees covers height x width on the page.
  bool sideways = degrees == 90 || degrees == 270;
  int packedWidth = sideways ? height : width;
  int packedHeight = sideways ? width : height;
  u = float(x) / pw;
  v = float(y) / ph;
  u2 = float(x + packedWidth) / pw;
  v2 = float(y + packedHeight) / ph;
}

// Runs before the members are destroyed, so the hook still sees live pages. The hook is looked up
// now, not at load time, so one set in between also receives older pages.
Atlas::~Atlas() {
  PageDisposeTextureHook dispose = g_disposeTexture.load();
  if (dispose)
    for (auto& page : pages_) dispose(page.get());
}

Atlas* Atlas::createEmpty(void* rendererObject) {
  // Qualified because plain create would find Atlas::create here. The constructor is private and
  // open to this function as a friend.
  Atlas* atlas = skel::create<Atlas>();
  atlas->rendererObject_ = rendererObject;
  return atlas;
}

void Atlas::dispose(Atlas* atlas) { destroy(atlas); }

// The page is allocated on its own and the vector holds its owner, so the returned pointer stays
// valid as more pages are added.
AtlasPage* Atlas::addPage(std::string_view name) {
  pages_.push_back(makeOwned<AtlasPage>());
  AtlasPage* page = pages_.back().get();
  page->atlas = this;
  page->name.assign(name);
  return page;
}

// Sets only the page and the name. A caller building by hand fills in the bounds and then calls
// updateUVs, with the page's size already set.
AtlasRegion* Atlas::addRegion(AtlasPage* page, std::string_view name) {
  regions_.push_back(makeOwned<AtlasRegion>());
  AtlasRegion* region = regions_.back().get();
  region->page = page;
  region->name.assign(name);
  return region;
}

// Scans in the order of addition, so among frames that share a name and differ by index the
// earliest is found.
AtlasRegion* Atlas::findRegion(std::string_view name) const {
  for (auto& region : regions_)
    if (equals(region->name, name)) return region.get();
  return nullptr;
}

Atlas* Atlas::create(const char* text, size_t length, const char* directory, void* rendererObject,
                     String* error) {
  // Owns the atlas until release at the end, so an early return or an exception frees it. Null or
  // empty text is no error and gives an atlas without pages.
  Owned<Atlas> atlas(createEmpty(rendererObject));
  if (!text) length = 0;
  AtlasReader reader(text ? text : "", length);
  try {
    AtlasPage* page = nullptr;
    AtlasRegion* region = nullptr;
    // Which of a region's two forms set its values, so the end of the
    // region can fill the defaults.
    bool hasOriginal = false;
    // Waits for the region's end because its keys may come in any order: the default original size
    // and the UVs need the final width, height and degrees.
    auto finishRegion = [&] {
      if (!region) return;
      if (!hasOriginal) {
        region->originalWidth = region->width;
        region->originalHeight = region->height;
      }
      region->rotate = region->degrees == 90;
      region->updateUVs();
      region = nullptr;
    };
    // Harmless when nothing is open, so several blank lines in a row are fine.
    auto finishPage = [&] {
      finishRegion();
      if (page && (page->width <= 0 || page->height <= 0))
        reader.fail("page has no size", page->name);
      page = nullptr;
    };
    std::string_view raw;
    while (reader.nextLine(raw)) {
      std::string_view line = trim(raw);
      if (line.empty()) {
        finishPage();
        continue;
      }
      size_t colon = line.find(':');
      // A line without a colon is a name: the first after a blank line opens a page, later ones
      // open regions. A name containing a colon would be read as a key.
      if (colon == std::string_view::npos) {
        if (!page) {
          page = atlas->addPage(line);
        } else {
          // The size must be known before the first region, since updateUVs divides by it. Once a
          // region is open, "size" sets the region's size, so the page's can no longer change.
          if (page->width <= 0 || page->height <= 0) reader.fail("page has no size", page->name);
          finishRegion();
          region = atlas->addRegion(page, line);
          hasOriginal = false;
        }
        continue;
      }
      std::string_view key = trim(line.substr(0, colon));
      std::string_view value = trim(line.substr(colon + 1));
      if (key.empty()) reader.fail("line without a key", line);
      if (!page) reader.fail("values before a page name", line);
      int v[4];
      if (!region) {
        if (key == "size") {
          // The range admits negative numbers only so that the next check can reject them with a
          // clearer message.
          reader.ints(key, value, 2, v, -kMaxPixels, kMaxPixels);
          if (v[0] <= 0 || v[1] <= 0) reader.fail("page size must be positive", value);
          page->width = v[0];
          page->height = v[1];
        } else if (key == "format") {
          page->format = parseFormat(reader, value);
        } else if (key == "filter") {
          std::string_view parts[4];
          if (reader.values(value, parts) != 2) reader.fail("wrong number of values for", key);
          page->minFilter = parseFilter(reader, parts[0]);
          page->magFilter = parseFilter(reader, parts[1]);
        } else if (key == "repeat") {
          // Both directions start clamped, then the value turns on the ones it names: "x" gives
          // Repeat across and ClampToEdge down, "none" leaves both clamped.
          page->uWrap = page->vWrap = AtlasWrap::ClampToEdge;
          if (value == "x" || value == "xy") page->uWrap = AtlasWrap::Repeat;
          if (value == "y" || value == "xy") page->vWrap = AtlasWrap::Repeat;
          if (value != "x" && value != "y" && value != "xy" && value != "none")
            reader.fail("unknown repeat", value);
        } else if (key == "pma") {
          page->pma = parseBool(reader, value);
        } else if (key == "bounds" || key == "offsets" || key == "xy" || key == "offset" ||
                   key == "orig" || key == "rotate" || key == "index") {
          reader.fail("region values before a region name", line);
        }
        // Other page keys are left for newer writers.
        continue;
      }
      if (key == "bounds") {
        reader.ints(key, value, 4, v, 0, kMaxPixels);
        region->x = v[0], region->y = v[1], region->width = v[2], region->height = v[3];
      } else if (key == "xy") {
        reader.ints(key, value, 2, v, 0, kMaxPixels);
        region->x = v[0], region->y = v[1];
      } else if (key == "size") {
        reader.ints(key, value, 2, v, 0, kMaxPixels);
        region->width = v[0], region->height = v[1];
      } else if (key == "offsets") {
        reader.ints(key, value, 4, v, -kMaxPixels, kMaxPixels);
        region->offsetX = float(v[0]), region->offsetY = float(v[1]);
        // The two offsets may be negative but the two sizes may not, and ints takes a single range
        // for all four.
        if (v[2] < 0 || v[3] < 0) reader.fail("negative original size", value);
        region->originalWidth = v[2], region->originalHeight = v[3];
        hasOriginal = true;
      } else if (key == "offset") {
        reader.ints(key, value, 2, v, -kMaxPixels, kMaxPixels);
        region->offsetX = float(v[0]), region->offsetY = float(v[1]);
      } else if (key == "orig") {
        reader.ints(key, value, 2, v, 0, kMaxPixels);
        region->originalWidth = v[0], region->originalHeight = v[1];
        hasOriginal = true;
      } else if (key == "rotate") {
        if (equalsNoCase(value, "true")) region->degrees = 90;
        else if (equalsNoCase(value, "false")) region->degrees = 0;
        else {
          // The range and the multiple test together leave 0, 90, 180 and 270: 360 fails the first
          // and 45 the second.
          region->degrees = reader.toInt(value, 0, 270);
          if (region->degrees % 90 != 0) reader.fail("rotation is not a multiple of 90", value);
        }
      } else if (key == "index") {
        region->index = reader.toInt(value, -1, std::numeric_limits<int>::max());
      } else if (key == "split") {
        reader.ints(key, value, 4, region->splits, 0, kMaxPixels);
        region->hasSplits = true;
      } else if (key == "pad") {
        reader.ints(key, value, 4, region->pads, 0, kMaxPixels);
        region->hasPads = true;
      }
      // Other region keys are the editor's named values, not used here.
    }
    // The end of the text closes the last page as a blank line would. It stays inside the try
    // because it can fail.
    finishPage();
  } catch (AtlasError& e) {
    reportError(e.text.c_str());
    if (error) *error = e.text;
    return nullptr;
  }

  // Reached only when the whole text was good, so bad text starts no texture loads.
  if (PageCreateTextureHook createTexture = g_createTexture.load()) {
    String path;
    for (auto& page : atlas->pages_) {
      path.assign(directory ? directory : "");
      // "images" and "a.png" give "images/a.png"; "images/" gets no second slash, and an empty
      // directory leaves the bare name. The string is reused for the next page, so a hook must
      // copy the path to keep it.
      if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
      path += page->name;
      createTexture(page.get(), path.c_str());
    }
  }
  return atlas.release();
}

}  // namespace skel
