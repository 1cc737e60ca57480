// The input files of a cycle that start-up opens and the exit clean-up
// closes: the "-record" / "-playback" file and the table of 128 virtual-key
// records.
//
// stand-in: input recording, playback and the virtual keys are not built
// yet; the file is only opened and closed (mode "w+b" to record, "rb" to play
// back, unbuffered) and the table only holds the records' ids.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int32_t kVirtualKeyCount = 128;

// Opens the file (playback: "rb", else "w+b") with no stream buffering; a
// file already open is closed first. False when it cannot be opened.
bool VeskerIoFiles_OpenRecordFile(const char* path, bool playback);
// The open file, or null.
std::FILE* VeskerIoFiles_RecordFile();
void VeskerIoFiles_CloseRecordFile();

// Creates the virtual-key table: 128 records numbered 0 to 127.
void VeskerIoFiles_CreateVirtualKeys();
// Number of records in the table (0 when it does not exist).
int32_t VeskerIoFiles_VirtualKeyCount();
// The id of record i, -1 outside the table.
int32_t VeskerIoFiles_VirtualKeyId(int32_t index);
void VeskerIoFiles_FreeVirtualKeys();

// Closes the file and frees the table.
void VeskerIoFiles_Reset();
