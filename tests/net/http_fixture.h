// The HTTP tests' fixture: a small world whose one instance records every
// HTTP (62) and image-loaded (60) async event's map, keys in order; the file
// family's built-ins by name; a save area; and the loopback server, one per
// suite. Frames are async passes run until a condition holds, bounded in
// time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "io/io_roots_fixture.h"
#include "net/http.h"
#include "net/http_server_fixture.h"
#include "net/http_threads.h"
#include "services/async_event.h"
#include "services/engine_globals.h"
#include "support/room_support.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/error_fixture.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"
#include "vm/variable_names.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

namespace http_test {

// One async event: its subtype and its map's keys and values in the map's
// order (numbers as text, without decimals when whole).
struct Event {
  int32_t subtype = 0;
  std::vector<std::pair<std::string, std::string>> entries;
  // The response-header map's entries, read while the event ran.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string operator[](const std::string& key) const {
    for (const auto& [k, v] : entries) {
      if (k == key) return v;
    }
    return "<none>";
  }
  std::string Header(const std::string& key) const {
    for (const auto& [k, v] : headers) {
      if (k == key) return v;
    }
    return "<none>";
  }
  double Num(const std::string& key) const { return std::atof((*this)[key].c_str()); }
  // The keys, sorted (a ds_map keeps no order of its own).
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& entry : entries) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
};

inline Event ReadEvent(int32_t subtype, int32_t map_index) {
  Event e;
  e.subtype = subtype;
  DsLockGuard lock;
  const CDsMap* map = DS_GetMap(map_index);
  if (map == nullptr) return e;
  for (const CDsMapEntry* entry = map->FindFirst(); entry != nullptr; entry = map->FindNext(&entry->key)) {
    std::string value;
    if (RValue_GetKind(&entry->value) == VALUE_STRING) {
      value = RValue_GetStringOrEmpty(&entry->value);
    } else {
      std::ostringstream s;
      s.precision(17);
      s << entry->value.val;
      value = s.str();
    }
    e.entries.emplace_back(RValue_GetStringOrEmpty(&entry->key), value);
    if (e.entries.back().first == "response_headers") {
      if (const CDsMap* h = DS_GetMap(static_cast<int32_t>(entry->value.val))) {
        for (const CDsMapEntry* he = h->FindFirst(); he != nullptr; he = h->FindNext(&he->key)) {
          e.headers.emplace_back(RValue_GetStringOrEmpty(&he->key), RValue_GetStringOrEmpty(&he->value));
        }
      }
    }
  }
  return e;
}

class HttpTest : public value_test::ValueTest {
 public:
  static HttpServer& Server() { return *server_; }

 protected:
  static void SetUpTestSuite() { server_ = new HttpServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ValueTest::SetUp();
    env_ = std::make_unique<error_test::ErrorEnvironment>();
    Variable_InitTables(0, 0);
    Exception_ResetState();
    World_Reset();
    EventDispatch_Reset();
    Http_ResetThreads();
    Http_SetLimits(HttpLimits{});
    AsyncEvent_Reset();
    DS_ResetTables();
    Buffer_ResetTable();
    BuiltinFunction_Clear();
    File_InitFunctions();
    roots_ = std::make_unique<io_test::IoRoots>();
    object_ = Object_Create(0, "obj_http_listener");
    Run_Room = &room_;
    instance_ = std::make_unique<CInstance>(100001, object_);
    TestRoom_AddActive(&room_, instance_.get());
    for (int32_t subtype : {60, 62}) {
      Event_SetCode(0, EVENT_OTHER, subtype, [this, subtype](CScriptObject*, CScriptObject*) {
        events_.push_back(ReadEvent(subtype, AsyncLoadMapIndex));
      });
    }
  }
  void TearDown() override {
    Http_ResetThreads();
    Http_SetThreadCreationFails(false);
    Http_SetLimits(HttpLimits{});
    AsyncEvent_Reset();
    for (RValue& v : owned_) RValue_Free(&v);
    owned_.clear();
    DS_ResetTables();
    Buffer_ResetTable();
    BuiltinFunction_Clear();
    EventDispatch_Reset();
    room_.m_Active.Forget();
    instance_.reset();
    World_Reset();
    Run_Room = nullptr;
    roots_.reset();
    Exception_ResetState();
    Variable_FreeTables();
    env_.reset();
    ValueTest::TearDown();
  }

  RValue Num(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  RValue Str(const std::string& text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text.c_str());
    owned_.push_back(v);
    return v;
  }
  RValue Call(const char* name, std::vector<RValue> args) {
    const int32_t index = BuiltinFunction_Find(name);
    EXPECT_GE(index, 0) << name;
    BuiltinHandler handler = nullptr;
    BuiltinFunction_Get(index, nullptr, &handler, nullptr);
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    owned_.push_back(result);
    return result;
  }
  double CallNum(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }

  // Async passes until the condition holds (true) or 20 s have passed.
  bool FramesUntil(const std::function<bool()>& done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      Run_ProcessAsyncEvents();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Passes until a final (not progress) event of the id has fired; it, or
  // an empty event when none came in time.
  Event FinalEvent(double id, int ms = 20000) {
    Event found;
    FramesUntil(
        [&] {
          for (const Event& e : events_) {
            if (e["id"] == Number(id) && e["status"] != "1") {
              found = e;
              return true;
            }
          }
          return false;
        },
        ms);
    return found;
  }
  std::vector<Event> EventsOf(double id) const {
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e["id"] == Number(id)) out.push_back(e);
    }
    return out;
  }
  static std::string Number(double d) {
    std::ostringstream s;
    s.precision(17);
    s << d;
    return s.str();
  }
  static std::string Lines() {
    std::string all;
    for (const auto& l : value_test::TestNames().lines) all += l;
    return all;
  }

  // A field and a request header of the server's /echo JSON text ("" for a
  // header, "<none>" for a field, when absent).
  static std::string EchoField(const std::string& json, const std::string& name) {
    return Quoted(json, "\"" + name + "\": \"", "<none>");
  }
  static std::string EchoHeader(const std::string& json, const std::string& name) {
    return Quoted(json, "[\"" + name + "\", \"", "");
  }
  static std::string Quoted(const std::string& json, const std::string& key, const char* absent) {
    const size_t at = json.find(key);
    if (at == std::string::npos) return absent;
    const size_t start = at + key.size();
    return json.substr(start, json.find('"', start) - start);
  }

  inline static HttpServer* server_ = nullptr;
  std::unique_ptr<error_test::ErrorEnvironment> env_;
  std::unique_ptr<io_test::IoRoots> roots_;
  CObjectDef* object_ = nullptr;
  CRoom room_;
  std::unique_ptr<CInstance> instance_;
  std::vector<Event> events_;
  std::vector<RValue> owned_;
};

}  // namespace http_test
