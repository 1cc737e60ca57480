/*
 * Turns the file names a script gives into absolute paths and carries out file operations on them.
 * A name first goes through MapToSaveArea or MapToBundle, which resolve it with Normalise against
 * a fresh set of roots and answer with a path or an empty string. That path then goes to an
 * operation such as ReadFile, where Confine splits it into a root and a relative part for the
 * pal::Beneath_ calls. One non-recursive mutex guards the provider, the override and both allow
 * lists, so no method calls another locking method while holding it.
 */
#include "io/file_system.h"

#include <climits>
#include <cstring>

#include "core/console.h"
#include "pal/files.h"

namespace {

// The longest path text a name may give (the system's limit, terminator
// included).
constexpr size_t kPathLimit = PATH_MAX;

// Looks only at the first two bytes, so "C:" and "c:/x" count as drive names and "1:" does not.
bool IsDriveName(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// The part of `path` after `folder` (which holds it), without its leading
// separator.
std::string Rest(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size()) return std::string();
  size_t start = folder.size();
  // With folder "/save" and path "/save/a/b", start is 5, on the separator, and moves to 6 to give
  // "a/b". With folder "/" start is 1, already past the separator, so "/a" gives "a".
  if (path[start] == '/') ++start;
  return path.substr(start);
}

// Undoes Rest. An empty rest gives the folder without a trailing separator, and "/" has its own
// case because the general form would give "//x".
std::string Join(const std::string& folder, const std::string& rest) {
  if (rest.empty()) return folder;
  if (folder == "/") return "/" + rest;
  return folder + "/" + rest;
}

// ASCII letters without regard to case, other bytes as they are.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string CurrentFolder(const FileSystemRoots& roots) {
  if (!roots.current.empty()) return roots.current;
  std::string cwd;
  if (!pal::Files_GetCurrentDirectory(&cwd)) return std::string();
  std::string out;
  // Normalise resolves against "/", so it would turn a relative "x" into "/x" and succeed; the
  // test of the first byte keeps such an answer from the system out.
  return FileSystem::Normalise("/", cwd, &out) && !cwd.empty() && cwd[0] == '/' ? out : std::string();
}

// A folder of the roots made absolute and clean ("" when it cannot be).
std::string CleanFolder(const std::string& folder, const std::string& base) {
  if (folder.empty()) return std::string();
  std::string out;
  // A relative folder needs a usable base, while an absolute one is cleaned even when base is
  // empty.
  if (!FileSystem::Normalise(base, folder, &out)) return std::string();
  return out;
}

}  // namespace

// The instance is built on the first call, and the language makes that construction happen once
// even when threads race for it.
FileSystem& FileSystem::Engine() {
  static FileSystem engine;
  return engine;
}

// Works on text alone and never looks at the disk. With base "/save", the name "a/../b\c" gives
// "/save/b/c", while "../x" is refused.
bool FileSystem::Normalise(std::string_view base, std::string_view name, std::string* out) {
  // Cleared before the checks, so a refused name leaves an empty path behind. For the same reason
  // out must not be the string that base or name refers to.
  out->clear();
  // A NUL byte is refused because the system calls take C strings and would stop at it, opening a
  // shorter name than the one checked here.
  if (name.empty() || name.size() >= kPathLimit || name.find('\0') != std::string_view::npos) return false;
  std::string text(name);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (IsDriveName(text)) return false;
  const bool relative = text[0] != '/';
  // The parts are views into text and base, so neither string may change until the result is
  // built.
  std::vector<std::string_view> parts;
  size_t floor = 0;
  auto split = [&parts](std::string_view s, bool strict) {
    size_t start = 0;
    while (start <= s.size()) {
      size_t slash = s.find('/', start);
      if (slash == std::string_view::npos) slash = s.size();
      std::string_view part = s.substr(start, slash - start);
      start = slash + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (strict) return false;
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
    return true;
  };
  if (relative) {
    // Separators are unified in the name only. A backslash in the base would stay inside one
    // component, so such a base is refused.
    if (base.empty() || base[0] != '/' || base.find('\\') != std::string_view::npos) return false;
    if (!split(base, false)) return false;
    // The number of components the base supplies. For "/save" it is 1, so "a/../x" pops only "a",
    // while "../x" finds nothing above the floor and fails.
    floor = parts.size();
  }
  // Work out the name's own components; ".." may not go below the floor of a
  // relative name (it would leave its base).
  std::string_view s(text);
  size_t start = 0;
  // The bound is inclusive so that start can pass the end: for "a/b" it goes 0, 2, 4 and stops. An
  // empty last part, as after a trailing separator, is skipped below.
  while (start <= s.size()) {
    size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) slash = s.size();
    std::string_view part = s.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // An absolute name has floor 0, and a ".." at the top is simply dropped, so "/../x" becomes
      // "/x".
      if (parts.size() > floor) {
        parts.pop_back();
      } else if (relative) {
        return false;
      }
      continue;
    }
    if (part.size() > NAME_MAX) return false;  // no folder entry can hold it
    parts.push_back(part);
  }
  std::string result;
  for (std::string_view part : parts) {
    result += '/';
    result.append(part);
  }
  // No components are left for a name such as "/" or "/..". This is the one result that ends in a
  // separator, which is why InFolder, Rest and Join treat "/" apart.
  if (result.empty()) result.push_back('/');
  // Tested again because the base adds to the length: a name that passed the first test can still
  // be too long once joined.
  if (result.size() >= kPathLimit) return false;
  *out = std::move(result);
  return true;
}

bool FileSystem::InFolder(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  // The root folder is its own separator: for "/a" the byte after "/" is 'a', and the last test
  // would wrongly reject it.
  if (path.size() == folder.size() || folder == "/") return true;
  return path[folder.size()] == '/';
}

void FileSystem::SetRootsProvider(FileSystemRootsProvider provider) {
  std::lock_guard<std::mutex> lock(mutex_);
  provider_ = provider;
}

void FileSystem::SetRootsOverride(std::optional<FileSystemRoots> roots) {
  std::lock_guard<std::mutex> lock(mutex_);
  override_ = std::move(roots);
}

// Builds a new set on each call, so a caller should take one copy and use it for the whole
// mapping. Only the raw values are read under the lock; the cleaning, which may ask the system for
// the current folder, runs after it is released.
FileSystemRoots FileSystem::Roots() const {
  FileSystemRoots raw;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (override_) {
      raw = *override_;
    } else if (provider_ != nullptr) {
      // The provider runs with mutex_ held, so it must not call back into methods that lock, such
      // as Roots or AllowPath; that would lock a mutex the thread already holds.
      provider_(&raw);
    }
  }
  FileSystemRoots roots;
  // Worked out first, because the other three folders may be relative and are resolved against it.
  roots.current = CurrentFolder(raw);
  roots.save = CleanFolder(raw.save, roots.current);
  roots.bundle = CleanFolder(raw.bundle, roots.current);
  roots.working = CleanFolder(raw.working, roots.current);
  roots.sandbox_off = raw.sandbox_off;
  return roots;
}

// With save "/save" and current "/game", both "a.txt" and "/game/a.txt" give "/save/a.txt". A path
// outside the save, current and working folders needs a write-list entry or the sandbox off.
std::string FileSystem::MapToSaveArea(std::string_view name) const {
  if (name.empty()) return std::string();
  const FileSystemRoots roots = Roots();
  std::string full;
  if (roots.save.empty() || !Normalise(roots.save, name, &full)) {
    // The name is a view that need not end in a NUL, so it is printed with an explicit length, cut
    // at 2048 bytes.
    DebugOutputConsole.Output("Error! not allowing file operation with filename '%.*s'.\n",
                              static_cast<int>(std::min<size_t>(name.size(), 2048)), name.data());
    return std::string();
  }
  // Inside the three folders this only decides whether the redirect message is printed; outside
  // them it decides whether the path is let through.
  const bool allowed = IsPathAllowed(AllowList::kWrite, full);
  if (roots.sandbox_off) return full;
  // The save area is tested first, so that a save area inside the current or
  // working folder is not nested into itself.
  std::string out;
  bool redirected = true;
  if (InFolder(full, roots.save)) {
    out = full;
  } else if (InFolder(full, roots.current)) {
    out = Join(roots.save, Rest(full, roots.current));
  } else if (InFolder(full, roots.working)) {
    out = Join(roots.save, Rest(full, roots.working));
  } else {
    redirected = false;
  }
  if (redirected) {
    if (allowed) DebugOutputConsole.Output("Warning! Save location - redirected to: '%s'\n", out.c_str());
    return out;
  }
  if (allowed) return full;
  DebugOutputConsole.Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
  return std::string();
}

// Relative names are resolved against the current folder and then moved to the bundle: with
// current "/run" and bundle "/game", "a.txt" becomes "/run/a.txt" and then "/game/a.txt". A
// refusal prints nothing here, unlike on the write side.
std::string FileSystem::MapToBundle(std::string_view name) const {
  if (name.empty()) return std::string();
  const FileSystemRoots roots = Roots();
  std::string full;
  if (roots.current.empty() || !Normalise(roots.current, name, &full)) return std::string();
  // The save area is readable as it is.
  if (InFolder(full, roots.save)) return full;
  if (InFolder(full, roots.current)) {
    // The bundle may lie inside the current folder. With current "/app" and bundle "/app/data",
    // moving "/app/data/x" again would give "/app/data/data/x".
    if (InFolder(full, roots.bundle)) return full;
    return roots.bundle.empty() ? std::string() : Join(roots.bundle, Rest(full, roots.current));
  }
  if (InFolder(full, roots.working)) {
    return roots.bundle.empty() ? std::string() : Join(roots.bundle, Rest(full, roots.working));
  }
  if (roots.sandbox_off || IsPathAllowed(AllowList::kRead, full)) return full;
  return std::string();
}

void FileSystem::AllowPath(AllowList list, std::string_view path, bool prefix) {
  AllowedPath entry;
  std::string clean;
  if (!path.empty() && path[0] != '\\' && path[0] != '/') {
    entry.path = std::string(path);  // not absolute: kept, matches no mapped path
  } else if (Normalise("/", path, &clean)) {
    // Stored in cleaned form, because the lists are compared as text with mapped paths: "/a/../b"
    // is kept as "/b".
    entry.path = clean;
  } else {
    // An absolute path that cannot be normalised, or an empty one, adds no entry and gives the
    // caller no sign of it.
    return;
  }
  entry.prefix = prefix;
  std::lock_guard<std::mutex> lock(mutex_);
  (list == AllowList::kRead ? read_list_ : write_list_).push_back(std::move(entry));
}

bool FileSystem::IsPathAllowed(AllowList list, std::string_view path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string p(path);
  for (const AllowedPath& e : list == AllowList::kRead ? read_list_ : write_list_) {
    // A prefix entry compares bytes exactly, while a single-path entry ignores the case of ASCII
    // letters: the entry "/A.txt" allows "/a.txt", but the prefix "/Mods" does not hold "/mods/x".
    if (e.prefix ? InFolder(p, e.path) : SameTextIgnoringCase(p, e.path)) return true;
  }
  return false;
}

bool FileSystem::IsPathPrefixAllowed(AllowList list, std::string_view path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string p(path);
  for (const AllowedPath& e : list == AllowList::kRead ? read_list_ : write_list_) {
    if (e.prefix && InFolder(p, e.path)) return true;
  }
  return false;
}

void FileSystem::ClearAllowLists() {
  std::lock_guard<std::mutex> lock(mutex_);
  read_list_.clear();
  write_list_.clear();
}

std::vector<std::string> FileSystem::ConfineRoots() const {
  const FileSystemRoots roots = Roots();
  std::vector<std::string> out;
  if (!roots.save.empty()) out.push_back(roots.save);
  if (!roots.bundle.empty()) out.push_back(roots.bundle);
  // Taken only after Roots has returned, since Roots locks the same mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  // Both lists supply roots whatever the operation. This only chooses where a path is opened;
  // whether it may be used was settled when the name was mapped.
  for (const auto* list : {&read_list_, &write_list_}) {
    for (const AllowedPath& e : *list) {
      if (e.prefix && !e.path.empty() && e.path[0] == '/') out.push_back(e.path);
    }
  }
  return out;
}

pal::BeneathPath FileSystem::Confine(const std::string& path) const {
  std::string clean;
  if (path.empty() || path[0] != '/' || !Normalise("/", path, &clean)) return pal::BeneathPath{std::string(), path};
  std::string best;
  for (const std::string& root : ConfineRoots()) {
    // With roots "/save" and "/save/mods", "/save/mods/a.txt" gives root "/save/mods" and rest
    // "a.txt". An entry for "/" is skipped, so a path that only it holds gets an empty root.
    if (root != "/" && InFolder(clean, root) && root.size() > best.size()) best = root;
  }
  if (best.empty()) return pal::BeneathPath{std::string(), clean};
  return pal::BeneathPath{best, Rest(clean, best)};
}

// The caller owns the stream and has to close it.
FILE* FileSystem::OpenStream(const std::string& path, const char* mode) const {
  if (path.empty() || mode == nullptr) return nullptr;
  return pal::Beneath_OpenStream(Confine(path), mode);
}

bool FileSystem::ReadFile(const std::string& path, std::string* out) const {
  out->clear();
  FILE* f = OpenStream(path, "rb");
  if (f == nullptr) return false;
  char chunk[32768];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, got);
  // fread returns 0 both at the end and on an error, and only ferror tells them apart. After an
  // error out still holds the bytes read so far.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool FileSystem::WriteFile(const std::string& path, const void* data, size_t size) const {
  if (path.empty() || (data == nullptr && size > 0)) return false;
  // The result is not needed: when a folder could not be made, the open below fails and reports
  // it.
  MakeParentDirectories(path);
  FILE* f = OpenStream(path, "wb");
  if (f == nullptr) return false;
  const size_t written = size > 0 ? std::fwrite(data, 1, size, f) : 0;
  // Closing flushes the buffered bytes, so a full disk may show up only here. It is done before
  // the return expression so that the stream is closed after a short write too.
  const bool closed = std::fclose(f) == 0;
  return closed && written == size;
}

pal::FileKind FileSystem::Kind(const std::string& path) const {
  if (path.empty()) return pal::FileKind::kMissing;
  return pal::Beneath_Kind(Confine(path));
}

bool FileSystem::DeleteFile(const std::string& path) const {
  // Folders and missing paths stop here, so the unlink is tried only on what was just seen as a
  // file.
  if (path.empty() || Kind(path) != pal::FileKind::kFile) return false;
  return pal::Beneath_Unlink(Confine(path)) == 0;
}

bool FileSystem::Rename(const std::string& from, const std::string& to) const {
  if (from.empty() || to.empty()) return false;
  return pal::Beneath_Rename(Confine(from), Confine(to)) == 0;
}

bool FileSystem::MakeDirectories(const std::string& path) const {
  if (path.empty()) return false;
  const pal::BeneathPath target = Confine(path);
  if (target.root.empty()) {
    // Not under a root: a plain path of the engine's own or one the sandbox
    // lets through.
    std::string native = pal::Files_NativePath(path.c_str());
    // Cuts the path before each separator and at its end: "/a/b" gives "/a" at i = 2 and "/a/b" at
    // i = 4. Starting at 1 skips the leading separator. Single failures are passed over, as the
    // test after the loop decides.
    for (size_t i = 1; i <= native.size(); ++i) {
      if (i < native.size() && native[i] != '/') continue;
      const std::string folder = native.substr(0, i);
      if (pal::Files_Kind(folder.c_str()) == pal::FileKind::kMissing) pal::Files_MakeDirectory(folder.c_str());
    }
    return pal::Files_Kind(native.c_str()) == pal::FileKind::kDirectory;
  }
  // The root itself may be missing the first time (the save area); it is the
  // engine's own folder, made as a plain path.
  if (pal::Files_Kind(target.root.c_str()) == pal::FileKind::kMissing) {
    for (size_t i = 1; i <= target.root.size(); ++i) {
      if (i < target.root.size() && target.root[i] != '/') continue;
      const std::string folder = target.root.substr(0, i);
      if (pal::Files_Kind(folder.c_str()) == pal::FileKind::kMissing) pal::Files_MakeDirectory(folder.c_str());
    }
  }
  std::string rel;
  size_t start = 0;
  while (start < target.rel.size()) {
    size_t slash = target.rel.find('/', start);
    if (slash == std::string::npos) slash = target.rel.size();
    // The relative part grows from the root: "a/b" is handled as "a" and then as "a/b", so each
    // parent exists before its child is made.
    rel = target.rel.substr(0, slash);
    start = slash + 1;
    const pal::BeneathPath step{target.root, rel};
    if (pal::Beneath_Kind(step) == pal::FileKind::kDirectory) continue;
    const int error = pal::Beneath_MakeDirectory(step);
    // Another thread or process may have made the folder since the test above, so an error counts
    // only when the folder is still not there.
    if (error != 0 && pal::Beneath_Kind(step) != pal::FileKind::kDirectory) {
      DebugOutputConsole.Output("Error creating directory %s\n", Join(target.root, rel).c_str());
      return false;
    }
  }
  return pal::Beneath_Kind(target) == pal::FileKind::kDirectory;
}

bool FileSystem::MakeParentDirectories(const std::string& file_path) const {
  const size_t cut = file_path.find_last_of('/');
  // A bare name or a file directly under "/" has no parent to create.
  if (cut == std::string::npos || cut == 0) return true;
  return MakeDirectories(file_path.substr(0, cut));
}

bool FileSystem::DeleteTree(const std::string& path) const {
  if (path.empty()) return false;
  const pal::BeneathPath target = Confine(path);
  if (!target.root.empty() && target.rel.empty()) return false;  // never a root itself
  return pal::Beneath_DeleteTree(target);
}

bool FileSystem::List(const std::string& folder, std::vector<pal::BeneathEntry>* out) const {
  out->clear();
  if (folder.empty()) return false;
  return pal::Beneath_List(Confine(folder), out);
}

int32_t FileSystem::Attributes(const std::string& path) const {
  if (path.empty()) return 0;
  // File_GetAttributes takes 0 from here as a sign to try the bundle instead.
  return pal::Beneath_Attributes(Confine(path));
}
