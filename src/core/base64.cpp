/*
 * Turns bytes into padded base64 text and back, working in buffers the caller supplies. Encoding
 * looks up 12 bits at a time in a table built at compile time and finishes the last one or two
 * bytes separately. Decoding maps each character through Base64_CharIndex, gathers four 6-bit
 * values and emits three bytes. No state is kept between calls.
 */
#include "core/base64.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: a 24-bit group is two lookups.
struct PairTable {
  char pairs[4096][2];
  constexpr PairTable() : pairs{} {
    for (int v = 0; v < 4096; ++v) {
      pairs[v][0] = kAlphabet[v >> 6];
      pairs[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

bool Base64_IsChar(char c) { return Base64_CharIndex(c) >= 0; }

int32_t Base64_CharIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

size_t Base64_EncodedLength(size_t n) { return (n / 3 + (n % 3 != 0 ? 1 : 0)) * 4; }

bool Base64_EncodeBuffer(const void* src, size_t n, char* dst, size_t dst_size, size_t* encoded_length) {
  const size_t length = Base64_EncodedLength(n);
  if (encoded_length != nullptr) *encoded_length = length;
  if (dst == nullptr || dst_size == 0) return false;
  // Equal sizes fail too, because the terminator needs its own byte: 3 source bytes give 4
  // characters and need a dst_size of 5.
  if (length >= dst_size || (n > 0 && src == nullptr)) {
    dst[0] = '\0';
    return false;
  }
  const auto* __restrict in = static_cast<const unsigned char*>(src);
  char* __restrict out = dst;
  size_t i = 0;
  // Three bytes make one 24-bit group, whose two 12-bit halves give two
  // characters each (restrict: the stores do not make the compiler read the
  // input again).
  for (; i + 3 <= n; i += 3) {
    const uint32_t group = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | uint32_t(in[i + 2]);
    // Bytes 4D 61 6E form 0x4D616E; the halves 0x4D6 and 0x16E look up "TW" and "Fu".
    std::memcpy(out, kPairs.pairs[group >> 12], 2);
    std::memcpy(out + 2, kPairs.pairs[group & 0xFFFu], 2);
    out += 4;
  }
  const size_t rest = n - i;
  // A lone byte 4D leaves 19 and 16 as its 6-bit values, giving "TQ==".
  if (rest > 0) {
    const unsigned b0 = in[i];
    const unsigned b1 = rest > 1 ? in[i + 1] : 0u;
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 3u) << 4) | (b1 >> 4)];
    *out++ = rest > 1 ? kAlphabet[(b1 & 15u) << 2] : '=';
    *out++ = '=';
  }
  *out = '\0';
  return true;
}

size_t Base64_DecodeBuffer(const char* text, size_t dst_size, void* dst, bool terminate) {
  auto* out = static_cast<unsigned char*>(dst);
  // With a size of 0, neither store nor the final terminator touches a null dst.
  if (out == nullptr) dst_size = 0;
  const size_t limit = terminate ? (dst_size > 0 ? dst_size - 1 : 0) : dst_size;
  size_t stored = 0;
  auto store = [&](unsigned value) {
    if (stored < limit) out[stored++] = static_cast<unsigned char>(value);
  };
  unsigned group[4];
  int k = 0;
  if (text != nullptr) {
    for (const char* p = text; *p != '\0'; ++p) {
      const int32_t index = Base64_CharIndex(*p);
      if (index < 0) break;  // "=" or any other character ends the text
      group[k++] = static_cast<unsigned>(index);
      if (k == 4) {
        store((group[0] << 2) | (group[1] >> 4));
        store(((group[1] & 15u) << 4) | (group[2] >> 2));
        store(((group[2] & 3u) << 6) | group[3]);
        k = 0;
      }
    }
  }
  // k leftover characters hold k - 1 whole bytes: two give one, three give two, and a single one,
  // with just 6 bits, gives none.
  if (k > 0) {
    for (int j = k; j < 4; ++j) group[j] = 0;
    const unsigned bytes[3] = {(group[0] << 2) | (group[1] >> 4), ((group[1] & 15u) << 4) | (group[2] >> 2),
                               ((group[2] & 3u) << 6) | group[3]};
    for (int j = 0; j < k - 1; ++j) store(bytes[j]);
  }
  if (terminate && dst_size > 0) out[stored] = 0;
  return stored;
}

int32_t Base64_DecodedLength(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  if (length == 0) return 0;
  const size_t rounded = (length + 3) / 4 * 4;
  size_t count = 0;
  // Groups before the last count as three bytes each. The last group's first character completes
  // no byte, so counting starts at its second: "TWFuTQ==" starts at index 5, counts "Q" and gives
  // 3 + 1 = 4.
  for (size_t i = rounded - 3; i < length && Base64_IsChar(text[i]); ++i) ++count;
  const size_t result = (rounded - 4) / 4 * 3 + count;
  return result > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(result);
}
