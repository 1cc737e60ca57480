// The network tests' fixture: a clean socket table, buffers, ds maps and
// async list for every test, the network built-ins by name, the console
// lines, the Networking events posted, and peers run as python3 programs on
// loopback (their kernel-chosen ports come back through a file).
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "net/reliable_udp.h"
#include "net/socket_table.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "services/async_event.h"
#include "value/buffer.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace net_test {

// One Networking event: its keys (numbers as text without decimals).
struct Event {
  std::map<std::string, std::string> keys;
  std::vector<uint8_t> payload;  // the buffer's bytes for type 3
  bool Has(const std::string& key) const { return keys.count(key) != 0; }
  std::string operator[](const std::string& key) const {
    auto it = keys.find(key);
    return it == keys.end() ? std::string("<none>") : it->second;
  }
  int Type() const { return std::atoi((*this)["type"].c_str()); }
};

inline int CountOpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    value_test::ResetValueSubsystem();
    value_test::TestNames().lines.clear();
    Console_SetOutputCallback(value_test::CollectLine);
    Error_ResetState();
    Error_SetShowDialogs(false);
    DS_ResetTables();
    AsyncEvent_Reset();
    Buffer_ResetTable();
    Network_Reset();
    BuiltinFunction_Clear();
    Networking_InitFunctions();
    char pattern[] = "/tmp/net_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (pid_t pid : peers_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    peers_.clear();
    Network_Reset();
    for (RValue& v : owned_) {
      if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    }
    owned_.clear();
    DropEvents();
    AsyncEvent_Reset();
    DS_ResetTables();
    Buffer_ResetTable();
    BuiltinFunction_Clear();
    Console_SetOutputCallback(nullptr);
    value_test::ResetValueSubsystem();
    std::string rm = "rm -rf '" + dir_ + "'";
    if (std::system(rm.c_str()) != 0) ADD_FAILURE() << "cleanup";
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
  std::string Raised(const char* name, std::vector<RValue> args) {
    return convert_test::RaisedBy([&] { Call(name, args); });
  }

  // A server of the kind on a port the system picks: its id and port.
  std::pair<int, int> Server(int kind, bool raw = false, int max_clients = 16) {
    const int id = static_cast<int>(
        CallNum(raw ? "network_create_server_raw" : "network_create_server", {Num(kind), Num(0), Num(max_clients)}));
    EXPECT_GE(id, 0);
    if (id < 0) return {-1, 0};
    return {id, Network_Entry(id)->server->m_listen->m_port};
  }
  static std::string Text(const Event& e) { return std::string(e.payload.begin(), e.payload.end()); }

  // A buffer holding the bytes; its index.
  int32_t Buffer(const std::string& bytes) {
    return Buffer_CreateFromBlock(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                  static_cast<int64_t>(bytes.size()), false, 3, 1);
  }

  // The console lines so far, joined.
  static std::string Lines() {
    std::string all;
    for (const auto& l : value_test::TestNames().lines) all += l;
    return all;
  }
  static bool Logged(const std::string& part) { return Lines().find(part) != std::string::npos; }
  static void ClearLines() { value_test::TestNames().lines.clear(); }

  // Takes the posted Networking events (and frees their maps and buffers).
  std::vector<Event> TakeEvents() {
    std::vector<Event> out;
    for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) {
      Event e;
      {
        DsLockGuard guard;
        CDsMap* m = DS_GetMap(d.map_index);
        if (m != nullptr) {
          for (CDsMapEntry* entry = m->FindFirst(); entry != nullptr; entry = m->FindNext(&entry->key)) {
            const std::string key = RValue_GetStringOrEmpty(&entry->key);
            std::string value;
            if (RValue_GetKind(&entry->value) == VALUE_STRING) {
              value = RValue_GetStringOrEmpty(&entry->value);
            } else if (RValue_GetKind(&entry->value) == VALUE_REF) {
              value = std::to_string(RValue_RefIndex(&entry->value));
            } else {
              std::ostringstream s;
              s << entry->value.val;
              value = s.str();
            }
            e.keys[key] = value;
          }
        }
      }
      if (d.buffer_index >= 0) {
        if (IBuffer* b = Buffer_Get(d.buffer_index)) e.payload = b->UsedBytes();
        Buffer_Free(d.buffer_index);
      }
      DS_DestroyMap(d.map_index);
      out.push_back(std::move(e));
    }
    all_events_.insert(all_events_.end(), out.begin(), out.end());
    return out;
  }
  void DropEvents() { TakeEvents(); }

  // Polls until the predicate holds or the time is up (real time).
  template <class F>
  bool PollUntil(F&& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      Network_Poll();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Polls and collects events until `count` have arrived.
  std::vector<Event> EventsUntil(size_t count, int ms = 5000) {
    std::vector<Event> got;
    PollUntil(
        [&] {
          for (Event& e : TakeEvents()) got.push_back(std::move(e));
          return got.size() >= count;
        },
        ms);
    return got;
  }

  // Starts python3 on a script (text) with arguments; the script's first
  // line of output to the file "<dir>/ready" is returned (a port), waiting
  // at most 10 s.
  std::string StartPeer(const std::string& script, const std::vector<std::string>& args = {}, bool wait = true) {
    const int n = started_peers_++;
    const std::string path = dir_ + "/peer" + std::to_string(n) + ".py";
    std::ofstream(path) << script;
    const std::string ready = dir_ + "/ready" + std::to_string(n);
    std::vector<std::string> argv_s = {"/usr/bin/python3", path, ready};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    peers_.push_back(pid);
    if (!wait) return "";
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(ready);
      std::string line;
      if (std::getline(in, line) && !line.empty() && line.back() == '!') {
        line.pop_back();
        return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "peer did not start";
    return "";
  }
  // Waits for the last started peer; its exit status (-1 when it had to be
  // killed after the time).
  int WaitPeer(int ms = 10000) {
    if (peers_.empty()) return -1;
    const pid_t pid = peers_.back();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      Network_Poll();
      if (waitpid(pid, &status, WNOHANG) == pid) {
        peers_.pop_back();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }
  std::string ReadFile(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  std::vector<pid_t> peers_;
  int started_peers_ = 0;
  std::vector<RValue> owned_;
  std::vector<Event> all_events_;
};

// The python3 helper every peer script starts with: report(port) writes
// the port for the test.
inline const char* kPeerPrelude = R"PY(
import os, socket, struct, sys, time
def report(value):
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(value) + "!\n")
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
TAG = 0xDEADC0DE
def frame(payload):
    return struct.pack("<III", TAG, 12, len(payload)) + payload
GREETING = b"VeskerNetGreeting\0"
ANSWER_WORDS = (0x4B534556, 0x57534E41)
CONFIRM_WORDS = (0x4B534556, 0x464E4F43)
def deadline(seconds):
    end = time.time() + seconds
    return lambda: time.time() < end
)PY";

}  // namespace net_test
