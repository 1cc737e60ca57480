// The tests' own relay server, written from the relay messages: it seats
// the players in the order they introduce themselves, starts the game when
// every player asked, forwards the peer protocol's datagrams between the
// players (byte 4 names the destination player, bytes 0-3 become the
// sender's player), acknowledges and resends its own messages, compares the
// checksums the players report, and injects faults into what it forwards:
// loss, delay with jitter, reordering and duplication, from a seeded
// generator. Everything runs when Poll is called; every socket is on
// 127.0.0.1.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace rollback_test {

struct RelayFaults {
  double loss = 0;         // fraction of forwarded datagrams dropped
  int delay_ms = 0;        // mean delay
  int jitter_ms = 0;       // +- around it
  double reorder = 0;      // fraction held back a further 2 x delay
  double duplicate = 0;    // fraction sent twice
};

class TestRelay {
 public:
  TestRelay(int room_size, uint32_t seed, RelayFaults faults = {});
  ~TestRelay();
  uint16_t Port() const { return port_; }
  // Reads what arrived, answers, forwards what is due; bounded per call.
  void Poll();

  // The first checksum mismatch ("" when none).
  const std::string& Mismatch() const { return mismatch_; }
  int ComparedFrames() const { return compared_; }
  // Asks a player for the saved state of a frame; the slices that come back
  // are kept by player: {index, count, length, frame}.
  void RequestState(int player, int frame);
  struct Slice {
    int index, count, length, frame;
  };
  const std::vector<Slice>& Slices(int player) { return slices_[player]; }
  // The frames whose checksums a player reported, in ascending order.
  std::vector<int> ReportedFrames(int player) const;
  int Players() const { return static_cast<int>(clients_.size()); }
  uint64_t Forwarded() const { return forwarded_; }
  uint64_t Dropped() const { return dropped_; }
  // The start frame the answer to a player's introduction names (none, as
  // for a new game, unless set): a late join.
  void AnswerWithStartFrame(uint32_t frame) { start_frame_ = frame; }

 private:
  struct Client {
    sockaddr_in address{};
    int player = 0;
    uint32_t next_id = 1;
    uint32_t channel7 = 0;
    bool start_requested = false;
    std::map<uint32_t, std::vector<uint8_t>> unacked;  // id -> message
    uint32_t last_resend = 0;
  };
  struct Due {
    uint32_t time;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
  };

  Client* Find(const sockaddr_in& from);
  void OnRelayMessage(const sockaddr_in& from, const uint8_t* bytes, int length);
  void OnPeerDatagram(const sockaddr_in& from, uint8_t* bytes, int length);
  void SendReliable(Client& client, std::vector<uint8_t> message);
  void SendRaw(const sockaddr_in& to, const std::vector<uint8_t>& bytes);
  void Forward(const sockaddr_in& to, std::vector<uint8_t> bytes);

  int fd_ = -1;
  uint16_t port_ = 0;
  int room_size_;
  uint32_t start_frame_ = 0xFFFFFFFFu;
  RelayFaults faults_;
  std::mt19937 random_;
  std::vector<Client> clients_;
  std::deque<Due> due_;
  std::map<int, std::map<int, uint32_t>> checksums_;  // player -> frame -> checksum
  std::map<int, std::vector<Slice>> slices_;
  std::string mismatch_;
  int compared_ = 0;
  uint64_t forwarded_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace rollback_test
