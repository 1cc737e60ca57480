// Base64 text and the MD5, SHA-1 and CRC-32 digests of a buffer's ranges.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/base64.h"
#include "core/crc32.h"
#include "core/md5.h"
#include "core/memory_manager.h"
#include "core/sha1.h"
#include "io/buffer_range.h"
#include "value/ref_string.h"

void IBuffer::Base64Encode(RValue* out, int64_t offset, int64_t size) {
  if (out == nullptr) return;
  std::string text;
  if (Buffer_UsedRange(*this, &offset, &size)) {
    const size_t capacity = static_cast<size_t>(4 * size / 3 + 4);
    text.resize(capacity);
    size_t length = 0;
    Base64_EncodeBuffer(m_data + offset, static_cast<size_t>(size), text.data(), capacity, &length);
    text.resize(length);
  }
  RValue_SetString(out, text.c_str());
}

bool IBuffer::Base64Decode(const char* text, int64_t dst_offset, int64_t size) {
  if (text == nullptr) return false;
  // The decoded length from the last group of four characters: the empty
  // text gives a negative length and reads nothing.
  const auto length = static_cast<int64_t>(std::strlen(text));
  const int64_t q = ((length + 3) & ~int64_t{3}) - 4;
  if (q < 0 && length == 0) return false;
  int64_t c = 0;
  for (int64_t i = q + 1; i < length && i >= 0; ++i) {
    const char ch = text[i];
    if (ch == '=' || !Base64_IsChar(ch)) break;
    ++c;
  }
  const int64_t decoded = (q / 4) * 3 + c;
  if (decoded <= 0) return false;
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(decoded), __FILE__, __LINE__, true));
  if (block == nullptr) return false;
  Base64_DecodeBuffer(text, static_cast<size_t>(decoded), block, false);
  Buffer_CopyMemory(this, block, decoded, 0, size, dst_offset, m_kind == BUFFER_KIND_GROW || m_size == 0,
                    m_kind == BUFFER_KIND_WRAP, false);
  MemoryManager::Free(block);
  return true;
}

void IBuffer::MD5(RValue* out, int64_t offset, int64_t size) {
  if (out == nullptr || m_size == 0) return;
  MD5Context context;
  MD5_Init(&context);
  if (Buffer_WholeRange(*this, &offset, &size)) {
    Buffer_VisitRange(*this, offset, size, [&](const uint8_t* p, int64_t n) {
      MD5_Update(&context, p, static_cast<size_t>(n));
    });
  }
  MD5_Final(&context);
  char text[33];
  MD5_DigestText(&context, text);
  RValue_SetString(out, text);
}

void IBuffer::SHA1(RValue* out, int64_t offset, int64_t size) {
  if (out == nullptr) return;
  SHA1Context context;
  SHA1_Reset(&context);
  if (Buffer_WholeRange(*this, &offset, &size)) {
    Buffer_VisitRange(*this, offset, size, [&](const uint8_t* p, int64_t n) {
      SHA1_Input(&context, p, static_cast<size_t>(n));
    });
  }
  SHA1_Result(&context);
  char text[41];
  SHA1_DigestText(&context, text);
  RValue_SetString(out, text);
}

void IBuffer::CRC32(RValue* out, int64_t offset, int64_t size) {
  if (out == nullptr) return;
  CRC32_InitTable();
  // CRC32_Buffer gives the register after the first piece (it starts at
  // 0xFFFFFFFF and is not complemented); the pieces of a wrap buffer that go
  // on at byte 0 continue that register.
  uint32_t crc = 0xFFFFFFFFu;
  bool first = true;
  if (Buffer_WholeRange(*this, &offset, &size)) {
    Buffer_VisitRange(*this, offset, size, [&](const uint8_t* p, int64_t n) {
      if (first) {
        crc = CRC32_Buffer(p, static_cast<size_t>(n));
        first = false;
        return;
      }
      // zlib's CRC-32 over the same polynomial, inverted before and after:
      // inverting the register around it continues the register.
      crc = ~static_cast<uint32_t>(::crc32(~crc, p, static_cast<uInt>(n)));
    });
  }
  RValue_SetReal(out, static_cast<double>(crc));
}
