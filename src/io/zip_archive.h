// Zip extraction (zip_unzip, zip_unzip_async) and creation (zip_create,
// zip_add_file, zip_save) over libzip.
//
// Extraction never trusts the archive: an entry's name is split on both "/"
// and "\\"; names with a ".." part, absolute names, drive letters and symlink
// entries are refused, and so is a name whose folder, once resolved on disk,
// does not lie under the destination, or whose target is a symlink. The
// first entry of a name is written, later ones of the same name are refused.
// A declared size above the cap is refused before anything is read, and the
// bytes that inflate must match the declared size and the CRC. An archive
// whose entries declare more in all than the cap and than 1032 times the
// archive's size (deflate's largest ratio) is refused whole, nothing written. Entries stream
// to a temporary file beside their target in pieces (never whole in memory)
// and take the target's name only when complete; a damaged entry leaves no
// file behind.
//
// The asynchronous forms run on a job-manager worker (inline when there is
// no job manager) and end in exactly one save/load async event (subtype 72)
// whose map holds "id" and "status", also when the archive holds nothing to
// write. The status is -1 when the archive did not open or an entry failed
// (over the size cap, damaged, not written); entries refused for their name
// are skipped with a message and leave the status at 0.
#pragma once

#include <cstdint>
#include <string>

#include "io/buffer_async.h"  // kAsyncSubtypeSaveLoad; the group the async forms refuse

// The largest uncompressed size of one entry that is extracted.
constexpr uint64_t kZipDefaultEntrySizeCap = uint64_t{1} << 31;
// Changes the cap (tests); returns the old one.
uint64_t Zip_SetEntrySizeCap(uint64_t cap);

// True when the full path (destination + "/" + entry name) lies inside the
// base folder by its text: full is longer than base, continues it (compared
// case-insensitively) with a separator, and the rest neither starts with
// ".." + separator nor holds "/../" or "\\..\\".
bool Zip_IsPathInside(const char* base, const char* full);

// The target path of an entry name under the destination ("/"-joined parts),
// or false when the name is refused (empty, absolute, a drive letter, a ".."
// part, or nothing but separators and "." parts).
bool Zip_EntryTarget(const std::string& destination, const char* name, std::string* target);

// Outcome of one extraction.
struct ZipExtractResult {
  bool opened = false;
  int64_t entries = 0;   // entries in the archive
  int64_t written = 0;   // files written
  int64_t skipped = 0;   // entries refused for their name or duplicates
  int64_t failed = 0;    // entries over the cap, damaged or not written
};
// Extracts the archive file (an already mapped path) into the destination
// folder (already mapped); synchronous.
ZipExtractResult Zip_ExtractToDirectory(const char* archive_path, const char* destination);

// Starts the asynchronous extraction; the request id (the id of the final
// event), or -1 when it cannot start.
int32_t Zip_StartUnzipAsync(const char* archive_path, const char* destination);

// The number of zip jobs (extractions and saves) queued or running; a job
// leaves the count after it has posted its event.
int32_t Zip_RunningJobs();
void Zip_JobStarted();
void Zip_JobEnded();
