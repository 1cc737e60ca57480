// libFuzzer target of the live-wallpaper link's reader: the fuzzer's bytes
// are a stream from the companion, cut into reads at the places its first
// bytes say, kept across reads and cut into messages, each handled by the
// message table (configuration updates, resets, "connected", subscription
// data) against a configuration and subscriptions set up once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/static_init.h"
#include "ext/wallpaper.h"
#include "ext/wallpaper_link.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/object_container.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"

namespace {

void Quiet(const char*) {}

RValue Entry(const char* name, double value) {
  RValue v;
  RValue_SetUndefined(&v);
  CScriptObject* s = Struct_NewPlain(&v);
  s->SetMemberString("name", name);
  s->SetMemberReal("value", value);
  return v;
}

void SetUpState() {
  RValue result;
  RValue_SetUndefined(&result);
  RValue definition;
  RValue_SetArray(&definition, Array_Create());
  RValue entry = Entry("bg", 1.0);
  Array_Push(definition.pRefArray, &entry);
  F_WallpaperSetConfig(&result, nullptr, nullptr, 1, &definition);
  RValue names;
  RValue_SetArray(&names, Array_Create());
  RValue time;
  RValue_SetUndefined(&time);
  RValue_SetString(&time, "time");
  Array_Push(names.pRefArray, &time);
  RValue_Free(&time);
  F_WallpaperSetSubscriptions(&result, nullptr, nullptr, 1, &names);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StaticInit_Run();
  Console_SetOutputCallback(Quiet);
  Error_SetShowDialogs(false);
  if (ObjectContainer_Global() == nullptr) ObjectContainer_CreateGlobal();
  SetUpState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte: how many cut points follow (two bytes each, offsets
  // into the stream); the rest is the stream.
  const size_t cuts = data[0] % 8;
  size_t at = 1;
  std::vector<size_t> points;
  for (size_t i = 0; i < cuts && at + 2 <= size; ++i, at += 2) {
    points.push_back(static_cast<size_t>(data[at]) | (static_cast<size_t>(data[at + 1]) << 8));
  }
  const uint8_t* stream = data + at;
  const size_t length = size - at;
  NetworkManager link(kWallpaperLinkHost, 1);
  size_t from = 0;
  points.push_back(length);
  for (size_t point : points) {
    if (point > length) point = length;
    if (point < from) continue;
    try {
      if (!link.Receive(stream + from, point - from)) break;
    } catch (const ZZKZLException&) {
      // A runtime error of the message table; the rest stays kept.
    }
    Error_ResetState();
    from = point;
  }
  // The state is set up again whenever a message replaced or reset it.
  if (!Wallpaper_HasConfig()) SetUpState();
  return 0;
}
