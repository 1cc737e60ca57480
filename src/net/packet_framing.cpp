/*
 * Writes and recognises the fixed headers and handshake messages, cuts received bytes into packets
 * and prints bytes as hex. A read starts with Begin and goes on with Next until that returns
 * false; what a stream leaves incomplete passes through Keep into kept_, and the next Begin puts
 * it in front of the new bytes. The cursor runs over either the caller's memory or work_, so
 * packets are handed out as pointers without a copy.
 */
#include "net/packet_framing.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/console.h"

const char kGreetingText[kGreetingSize] = "VeskerNetGreeting";
const char kClosingText[kClosingSize + 1] = "GOAWAY";

void Packet_WriteHeader(uint8_t out[kPacketHeaderSize], uint32_t size) {
  WriteU32(out, kPacketTag);
  WriteU32(out + 4, kPacketHeaderSize);
  WriteU32(out + 8, size);
}

void Handshake_WriteAnswer(uint8_t out[kAnswerSize]) {
  WriteU32(out, kAnswerWord1);
  WriteU32(out + 4, kAnswerWord2);
  WriteU32(out + 8, static_cast<uint32_t>(kAnswerSize));
  WriteU32(out + 12, 0);
}

void Handshake_WriteConfirmation(uint8_t out[kConfirmationSize]) {
  WriteU32(out, kConfirmationWord1);
  WriteU32(out + 4, kConfirmationWord2);
  WriteU32(out + 8, static_cast<uint32_t>(kConfirmationSize));
}

bool Handshake_IsGreeting(const uint8_t* bytes, size_t n) {
  return n == kGreetingSize && std::memcmp(bytes, kGreetingText, kGreetingSize) == 0;
}

bool Handshake_IsAnswer(const uint8_t* bytes, size_t n) {
  return n >= 12 && ReadU32(bytes) == kAnswerWord1 && ReadU32(bytes + 4) == kAnswerWord2 &&
         ReadU32(bytes + 8) == kAnswerSize;
}

bool Handshake_IsConfirmation(const uint8_t* bytes, size_t n) {
  return n == kConfirmationSize && ReadU32(bytes) == kConfirmationWord1 &&
         ReadU32(bytes + 4) == kConfirmationWord2 && ReadU32(bytes + 8) == kConfirmationSize;
}

void PacketCutter::Begin(const uint8_t* data, size_t n) {
  if (kept_.empty()) {
    work_.clear();
    cur_ = data;
    end_ = data + n;
    return;
  }
  // The kept bytes become the read's input (their storage is reused, so a
  // steady stream of split packets allocates nothing once warmed up).
  work_.swap(kept_);
  kept_.clear();
  work_.insert(work_.end(), data, data + n);
  // Taken only after the insert, which may move the storage of work_.
  cur_ = work_.data();
  end_ = work_.data() + work_.size();
}

void PacketCutter::Keep() {
  if (cur_ != end_) {
    // Example: of 20 bytes in work_ with the cursor at 15, the first 15 are erased and 5 move to
    // kept_.
    if (!work_.empty() && cur_ >= work_.data() && cur_ < work_.data() + work_.size()) {
      // The rest lies in work_: work_ itself is kept (without the packets
      // taken from its front), so a packet that arrives in many reads is
      // not copied again with each one.
      work_.erase(work_.begin(), work_.begin() + (cur_ - work_.data()));
      kept_.swap(work_);
      work_.clear();
    } else {
      // The rest is still in the caller's memory, which need not outlive the read, so it is
      // copied.
      kept_.assign(cur_, end_);
    }
  }
  // Ends the read, so a further Next finds no bytes and cannot overwrite what was just kept.
  cur_ = end_;
}

size_t PacketCutter::MoveKeptTo(uint8_t* dest) {
  const size_t n = kept_.size();
  if (n > 0) std::memcpy(dest, kept_.data(), n);
  kept_.clear();
  return n;
}

bool PacketCutter::KeptPacketStart(size_t min_payload, size_t* payload_size, const uint8_t** have,
                                   size_t* have_size) const {
  if (kept_.size() < kPacketHeaderSize) return false;
  const uint8_t* p = kept_.data();
  if (ReadU32(p) != kPacketTag || ReadU32(p + 4) != kPacketHeaderSize) return false;
  const uint64_t size = ReadU32(p + 8);
  const uint64_t arrived = kept_.size() - kPacketHeaderSize;
  // A claim of 1000 with 112 bytes kept gives 100 arrived, so 900 are still to come; a payload
  // already complete, or empty, is refused.
  if (size > kPacketCap || size < min_payload || arrived >= size) return false;
  *payload_size = static_cast<size_t>(size);
  *have = p + kPacketHeaderSize;
  *have_size = static_cast<size_t>(arrived);
  return true;
}

void PacketCutter::Clear() {
  kept_.clear();
  work_.clear();
  cur_ = end_ = nullptr;
}

bool PacketCutter::Next(CutMode mode, const uint8_t** packet, size_t* size, bool* malformed) {
  *malformed = false;
  if (cur_ == nullptr) return false;
  const uint64_t n = static_cast<uint64_t>(end_ - cur_);
  const bool stream = mode != CutMode::kDatagram;
  auto take = [&](uint64_t offset, uint64_t count) {
    *packet = cur_ + offset;
    *size = static_cast<size_t>(count);
    cur_ += offset + count;
    return true;
  };
  auto drop = [&] {
    *malformed = true;
    cur_ = end_;
    kept_.clear();
    return false;
  };
  switch (mode) {
    case CutMode::kAnswer:
      if (n < kAnswerSize) {
        Keep();
        return false;
      }
      // Takes 16 bytes without comparing their content; what follows them stays for the next call,
      // whatever its mode.
      return take(0, kAnswerSize);
    case CutMode::kRawStream:
      if (n == 0) return false;
      return take(0, n);
    case CutMode::kFramedStream:
    case CutMode::kDatagram:
      break;
  }
  if (n == 0) return false;
  // Fewer than 12 bytes cannot be judged yet, so even a wrong tag is refused only once the third
  // word is in.
  if (n >= 12) {
    const uint32_t tag = ReadU32(cur_);
    const uint32_t second = ReadU32(cur_ + 4);
    // Held in 64 bits so that adding 12 to the largest claim cannot wrap round.
    const uint64_t third = ReadU32(cur_ + 8);
    if (tag == kPacketTag) {
      if (second == kPacketHeaderSize) {
        if (third > kPacketCap) {
          if (stream) return drop();
        } else if (n >= 12 + third) {
          // With 20 bytes left and a claim of 5, the packet is the 5 bytes at offset 12, the
          // cursor moves 17 and 3 bytes remain.
          return take(12, third);
        }
      } else if (stream) {
        return drop();
      }
    } else if (tag == kDebuggerTag && second == kDebuggerHeaderSize) {
      // A total below 16 would never move the cursor on.
      if (third < 16 || third > kPacketCap) {
        if (stream) return drop();
      } else if (n >= third) {
        return take(0, third);
      }
    } else if (stream) {
      return drop();
    }
  }
  if (stream) {
    Keep();
    return false;
  }
  // A datagram has no later read to complete it, so bytes that match no full packet form are
  // delivered whole.
  return take(0, n);
}

void Network_HexDump(const uint8_t* bytes, size_t count) {
  // A full line needs 12 characters of offset, 16 times 5 for both columns and a tab: 93 and the
  // final zero, within 128.
  char line[16 * 6 + 32];
  for (size_t off = 0; off < count; off += 16) {
    const size_t run = count - off < 16 ? count - off : 16;
    int len = std::snprintf(line, sizeof line, "%08x :: ", static_cast<unsigned>(off));
    for (size_t i = 0; i < run; ++i) len += std::snprintf(line + len, sizeof line - len, " %02x", bytes[off + i]);
    len += std::snprintf(line + len, sizeof line - len, "\t");
    for (size_t i = 0; i < run; ++i) {
      const unsigned char c = bytes[off + i];
      len += std::snprintf(line + len, sizeof line - len, " %c", std::isalnum(c) ? c : '.');
    }
    DebugOutputConsole.Output("%s\n", line);
  }
}
