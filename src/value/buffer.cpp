#include "value/buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/memory_manager.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/ref_string.h"

// ---- Sizes and alignment --------------------------------------------------------

int32_t Buffer_SizeOfType(int32_t type) {
  static constexpr int32_t kSizes[14] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
  return type >= 1 && type <= 13 ? kSizes[type] : 0;
}

int32_t Buffer_StoredAlignment(int32_t alignment) {
  const int32_t a = alignment & 0x1FF;
  int32_t p = 1;
  while (p < a) p <<= 1;
  return p;
}

namespace {

int64_t ClampSize(int64_t size) { return size < 0 ? 0 : std::min(size, kBufferMaxSize); }

// A zero-filled block of size + alignment bytes and its first aligned byte.
bool AllocBlock(int64_t size, int32_t alignment, uint8_t** raw, uint8_t** data, bool clear = true) {
  const size_t bytes = static_cast<size_t>(size) + static_cast<size_t>(alignment);
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, clear));
  if (block == nullptr) return false;
  const uintptr_t a = static_cast<uintptr_t>(alignment);
  const uintptr_t p = reinterpret_cast<uintptr_t>(block);
  *raw = block;
  *data = block + (((p + a - 1) & ~(a - 1)) - p);
  return true;
}

}  // namespace

// ---- Construction ---------------------------------------------------------------

IBuffer::IBuffer(int32_t alignment) : m_alignment(Buffer_StoredAlignment(alignment)), m_growExact(true) {
  RValue_SetReal(&m_scratch, 0.0);
  SetSize(0);
  if (AllocBlock(0, m_alignment, &m_raw, &m_data)) m_allocated = m_alignment;
}

IBuffer::IBuffer(int64_t size, int32_t kind, int32_t alignment)
    : m_alignment(Buffer_StoredAlignment(alignment)),
      m_kind(kind >= BUFFER_KIND_FIXED && kind <= BUFFER_KIND_VBUFFER ? kind : BUFFER_KIND_GROW) {
  RValue_SetReal(&m_scratch, 0.0);
  const int64_t n = ClampSize(size);
  if (AllocBlock(n, m_alignment, &m_raw, &m_data)) {
    SetSize(n);
    m_allocated = n + m_alignment;
  }
}

IBuffer::IBuffer(CopyTag, const void* bytes, int64_t size, int32_t kind, int32_t alignment)
    : m_alignment(Buffer_StoredAlignment(alignment)),
      m_kind(kind >= BUFFER_KIND_FIXED && kind <= BUFFER_KIND_VBUFFER ? kind : BUFFER_KIND_GROW) {
  RValue_SetReal(&m_scratch, 0.0);
  const int64_t n = ClampSize(size);
  if (AllocBlock(n, m_alignment, &m_raw, &m_data, false)) {
    SetSize(n);
    m_allocated = n + m_alignment;
    if (n > 0) std::memcpy(m_data, bytes, static_cast<size_t>(n));
    m_usedSize = n;
  }
}

IBuffer::IBuffer(ExternalTag, void* memory, int64_t size, int32_t kind, int32_t alignment, bool owns)
    : m_alignment(Buffer_StoredAlignment(alignment)),
      m_kind(kind >= BUFFER_KIND_FIXED && kind <= BUFFER_KIND_VBUFFER ? kind : BUFFER_KIND_FIXED),
      m_ownsBlock(owns) {
  RValue_SetReal(&m_scratch, 0.0);
  m_raw = static_cast<uint8_t*>(memory);
  m_data = m_raw;
  SetSize(memory != nullptr ? ClampSize(size) : 0);
  m_allocated = m_size + m_alignment;
}

IBuffer::~IBuffer() {
  if (RValue_IsRefKind(m_scratch.kind)) RValue_Free(&m_scratch);
  if (m_ownsBlock && m_raw != nullptr) MemoryManager::Free(m_raw);
  m_raw = nullptr;
  m_data = nullptr;
  SetSize(0);
  m_allocated = 0;
  m_usedSize = 0;
}

IBuffer* Buffer_InitExternal(void* storage, void* memory, int64_t size, int32_t kind, int32_t alignment,
                             bool owns_memory) {
  if (storage == nullptr) return nullptr;
  return new (storage) IBuffer(IBuffer::ExternalTag{}, memory, size, kind, alignment, owns_memory);
}

IBuffer* Buffer_NewExternal(void* memory, int64_t size, int32_t kind, int32_t alignment, bool owns_memory) {
  void* storage = ::operator new(sizeof(IBuffer));
  return Buffer_InitExternal(storage, memory, size, kind, alignment, owns_memory);
}

// ---- Small helpers --------------------------------------------------------------

void IBuffer::SetPosition(int64_t position) {
  m_position = std::clamp<int64_t>(position, 0, kBufferMaxPosition);
}

void IBuffer::RaiseUsedSize(int64_t n) { m_usedSize = std::min(std::max(m_usedSize, n), m_size); }

std::vector<uint8_t> IBuffer::UsedBytes() const {
  return m_usedSize > 0 ? std::vector<uint8_t>(m_data, m_data + m_usedSize) : std::vector<uint8_t>();
}

void IBuffer::AssignBytes(const void* bytes, int64_t n) {
  n = ClampSize(n);
  if (!Resize(n)) return;
  if (n > 0 && bytes != nullptr) std::memcpy(m_data, bytes, static_cast<size_t>(n));
  m_usedSize = n;
}

void IBuffer::AlignPosition() {
  const int64_t a = m_alignment;
  if (a <= 1) return;
  const int64_t o = m_kind == BUFFER_KIND_WRAP ? m_wrapOrigin : 0;
  m_position = ((m_position + o + a - 1) & ~(a - 1)) - o;
}

void IBuffer::WrapForward() {
  if (m_size <= 0 || m_position < m_size) return;
  const int64_t laps = m_position / m_size;
  m_position -= laps * m_size;
  const int64_t a = m_alignment;
  m_wrapOrigin = static_cast<int32_t>((m_wrapOrigin + (laps % a) * (m_size % a)) % a);
}

bool IBuffer::GrowFor(int64_t needed) {
  if (needed > kBufferMaxSize) return false;
  if (needed <= m_size) return true;
  int64_t n = needed;
  if (!m_growExact) {
    n = m_size > 0 ? m_size * 2 : 4;
    while (n < needed) n *= 2;
    n = std::min(n, kBufferMaxSize);
  }
  return Resize(n);
}

bool IBuffer::Resize(int64_t new_size) {
  if (new_size < 0 || new_size > kBufferMaxSize) return false;
  // A saved form's buffer grows by exactly what is written, a few bytes a
  // write: its block keeps room to double into, so a long save copies its
  // bytes a logarithmic number of times, while its size stays exact.
  if (m_growExact && m_ownsBlock && new_size > m_size && new_size <= m_spare) {
    std::memset(m_data + m_size, 0, static_cast<size_t>(new_size - m_size));
    SetSize(new_size);
    m_usedSize = std::min(std::max(m_usedSize, m_position), new_size);
    return true;
  }
  int64_t block = new_size;
  if (m_growExact && new_size > m_size) block = std::min(std::max(new_size, 2 * m_spare), kBufferMaxSize);
  uint8_t* raw = nullptr;
  uint8_t* data = nullptr;
  if (!AllocBlock(block, m_alignment, &raw, &data)) return false;
  m_spare = block;
  const int64_t keep = std::min(m_size, new_size);
  if (keep > 0 && m_data != nullptr) std::memcpy(data, m_data, static_cast<size_t>(keep));
  if (m_ownsBlock && m_raw != nullptr) MemoryManager::Free(m_raw);
  m_raw = raw;
  m_data = data;
  m_ownsBlock = true;
  SetSize(new_size);
  m_allocated = block + m_alignment;
  if (m_position >= new_size) {
    m_position = 0;
    m_wrapOrigin = 0;
  }
  m_usedSize = std::min(std::max(m_usedSize, m_position), new_size);
  return true;
}

// ---- Value bytes ----------------------------------------------------------------

int64_t IBuffer::EncodeValue(int32_t type, const RValue* value, uint8_t out[8], const char** text,
                             bool fill) const {
  auto put = [out](const void* p, int64_t n) {
    std::memcpy(out, p, static_cast<size_t>(n));
    return n;
  };
  switch (type) {
    case BUFFER_TYPE_U8:
    case BUFFER_TYPE_S8: {
      const auto b = static_cast<uint8_t>(ZZGetInt32(value, 0));
      return put(&b, 1);
    }
    case BUFFER_TYPE_U16: {
      const auto h = static_cast<uint16_t>(fill ? static_cast<uint32_t>(ZZGetInt32(value, 0)) : ZZGetUint32(value, 0));
      return put(&h, 2);
    }
    case BUFFER_TYPE_S16: {
      const auto h = static_cast<uint16_t>(ZZGetInt32(value, 0));
      return put(&h, 2);
    }
    case BUFFER_TYPE_U32: {
      const uint32_t u = fill ? static_cast<uint32_t>(ZZGetInt32(value, 0)) : ZZGetUint32(value, 0);
      return put(&u, 4);
    }
    case BUFFER_TYPE_S32: {
      const int32_t i = ZZGetInt32(value, 0);
      return put(&i, 4);
    }
    case BUFFER_TYPE_F16: {
      const uint16_t h = FloatToHalf(ZZGetReal(value, 0));
      return put(&h, 2);
    }
    case BUFFER_TYPE_F32: {
      const float f = ZZGetFloat(value, 0);
      return put(&f, 4);
    }
    case BUFFER_TYPE_F64: {
      const double d = ZZGetReal(value, 0);
      return put(&d, 8);
    }
    case BUFFER_TYPE_BOOL: {
      const uint8_t b = ZZGetBool(value, 0) ? 1 : 0;
      return put(&b, 1);
    }
    case BUFFER_TYPE_U64: {
      const int64_t q = RValue_ToInt64(value);
      return put(&q, 8);
    }
    case BUFFER_TYPE_STRING:
    case BUFFER_TYPE_TEXT: {
      const char* t = nullptr;
      if (RValue_GetKind(value) == VALUE_STRING) {
        t = value->pRefString != nullptr ? value->pRefString->text : nullptr;
      } else {
        t = ZZGetString(value, 0);
      }
      if (t == nullptr) return -1;
      *text = t;
      const auto n = static_cast<int64_t>(std::strlen(t));
      return type == BUFFER_TYPE_STRING ? n + 1 : n;
    }
    default:
      return -1;
  }
}

void IBuffer::DecodeValue(int32_t type, const uint8_t* b, RValue* out) const {
  switch (type) {
    case BUFFER_TYPE_U8:
    case BUFFER_TYPE_BOOL:
      RValue_SetInt32(out, b[0]);
      return;
    case BUFFER_TYPE_S8:
      RValue_SetInt32(out, static_cast<int8_t>(b[0]));
      return;
    case BUFFER_TYPE_U16:
    case BUFFER_TYPE_S16:
    case BUFFER_TYPE_F16: {
      uint16_t h;
      std::memcpy(&h, b, 2);
      if (type == BUFFER_TYPE_U16) {
        RValue_SetInt32(out, h);
      } else if (type == BUFFER_TYPE_S16) {
        RValue_SetInt32(out, static_cast<int16_t>(h));
      } else {
        const uint32_t bits = HalfToFloat(h);
        float f;
        std::memcpy(&f, &bits, 4);
        RValue_SetReal(out, f);
      }
      return;
    }
    case BUFFER_TYPE_U32: {
      uint32_t u;
      std::memcpy(&u, b, 4);
      RValue_SetInt64(out, u);
      return;
    }
    case BUFFER_TYPE_S32: {
      int32_t i;
      std::memcpy(&i, b, 4);
      RValue_SetInt32(out, i);
      return;
    }
    case BUFFER_TYPE_F32: {
      float f;
      std::memcpy(&f, b, 4);
      RValue_SetReal(out, f);
      return;
    }
    case BUFFER_TYPE_F64: {
      double d;
      std::memcpy(&d, b, 8);
      RValue_SetReal(out, d);
      return;
    }
    case BUFFER_TYPE_U64: {
      int64_t q;
      std::memcpy(&q, b, 8);
      RValue_SetInt64(out, q);
      return;
    }
    default:
      RValue_SetReal(out, 0.0);
      return;
  }
}

// The text from the offset to the next NUL or the end of the block (no wrap).
void IBuffer::TextAt(int64_t offset, RValue* out, int64_t* length) const {
  int64_t n = 0;
  if (offset >= 0 && offset < m_size) {
    const void* nul = std::memchr(m_data + offset, 0, static_cast<size_t>(m_size - offset));
    n = nul != nullptr ? static_cast<const uint8_t*>(nul) - (m_data + offset) : m_size - offset;
  }
  const std::string text(n > 0 ? reinterpret_cast<const char*>(m_data + offset) : "", static_cast<size_t>(n));
  RValue_SetString(out, text.c_str());
  *length = n;
}

// ---- Typed access ---------------------------------------------------------------

int32_t IBuffer::Write(int32_t type, const RValue* value) {
  // Sequential bytes of a number into a buffer that is not wrapping: the
  // same result as the general path below, without its switches.
  if (type == BUFFER_TYPE_U8 && m_alignment == 1 && m_kind != BUFFER_KIND_WRAP &&
      RValue_GetKind(value) == VALUE_REAL) [[likely]] {
    if (m_position >= m_size) {
      if (m_kind != BUFFER_KIND_GROW || !GrowFor(m_position + 1)) return -2;
    }
    m_data[m_position++] = static_cast<uint8_t>(Real_ToInt32Wrapped(value->val));
    if (m_position > m_usedSize) m_usedSize = m_position;
    return 0;
  }
  AlignPosition();
  if (m_position >= m_size) {
    if (m_kind == BUFFER_KIND_WRAP) {
      if (m_size <= 0) return -2;
      WrapForward();
    } else if (m_kind != BUFFER_KIND_GROW) {
      return -2;
    }
  }
  if (type < 1 || type > 13) return -1;
  uint8_t bytes[8];
  const char* text = nullptr;
  const int64_t length = EncodeValue(type, value, bytes, &text, false);
  if (length < 0) return -1;
  const uint8_t* src = text != nullptr ? reinterpret_cast<const uint8_t*>(text) : bytes;
  if (m_kind == BUFFER_KIND_WRAP) {
    // Byte by byte: a value may straddle the end and go on at byte 0.
    for (int64_t i = 0; i < length; ++i) {
      // The terminating NUL of a type 11 text is past the text's bytes.
      m_data[m_position] = (text != nullptr && i == length - 1 && type == BUFFER_TYPE_STRING) ? 0 : src[i];
      if (++m_position >= m_size) {
        m_position = 0;
        m_wrapOrigin = static_cast<int32_t>((m_wrapOrigin + m_size) % m_alignment);
      }
    }
    RaiseUsedSize(m_position);
    return 0;
  }
  if (m_position + length > m_size) {
    if (m_kind != BUFFER_KIND_GROW || !GrowFor(m_position + length)) return -2;
  }
  if (text != nullptr && type == BUFFER_TYPE_STRING) {
    std::memcpy(m_data + m_position, src, static_cast<size_t>(length - 1));
    m_data[m_position + length - 1] = 0;
  } else if (length > 0) {
    std::memcpy(m_data + m_position, src, static_cast<size_t>(length));
  }
  m_position += length;
  RaiseUsedSize(m_position);
  return 0;
}

int32_t IBuffer::Read(int32_t type, RValue* out) {
  RValue_SetReal(out, 0.0);
  AlignPosition();
  if (m_position >= m_size) {
    if (m_kind != BUFFER_KIND_WRAP || m_size <= 0) {
      RValue_SetReal(out, -3.0);
      return -1;
    }
    WrapForward();
  }
  if (type == BUFFER_TYPE_STRING || type == BUFFER_TYPE_TEXT) {
    int64_t n = 0;
    TextAt(m_position, out, &n);
    m_position = std::min(m_position + n + 1, kBufferMaxPosition);
    return 0;
  }
  const int64_t n = Buffer_SizeOfType(type);
  if (n == 0) return -1;
  uint8_t bytes[8];
  if (m_kind == BUFFER_KIND_WRAP) {
    for (int64_t i = 0; i < n; ++i) {
      bytes[i] = m_data[m_position];
      if (++m_position >= m_size) {
        m_position = 0;
        m_wrapOrigin = static_cast<int32_t>((m_wrapOrigin + m_size) % m_alignment);
      }
    }
  } else {
    if (m_position + n > m_size) {
      RValue_SetReal(out, -3.0);
      return -1;
    }
    std::memcpy(bytes, m_data + m_position, static_cast<size_t>(n));
    m_position += n;
  }
  DecodeValue(type, bytes, out);
  return 0;
}

void IBuffer::Peek(int64_t offset, int32_t type, RValue* out) {
  if (offset < 0) return;
  const int64_t n = Buffer_SizeOfType(type);
  if (m_kind == BUFFER_KIND_WRAP) {
    if (m_size <= 0) return;
    offset %= m_size;
  } else if (offset + n > m_size) {
    // (A text at the end of the block is the empty text.)
    return;
  }
  if (type == BUFFER_TYPE_STRING || type == BUFFER_TYPE_TEXT) {
    int64_t length = 0;
    TextAt(offset, out, &length);
    return;
  }
  if (n == 0) {
    RValue_SetReal(out, 0.0);
    return;
  }
  uint8_t bytes[8];
  for (int64_t i = 0, p = offset; i < n; ++i) {
    bytes[i] = m_data[p];
    if (++p >= m_size) p = 0;
  }
  DecodeValue(type, bytes, out);
}

void IBuffer::Poke(int64_t offset, int32_t type, const RValue* value) {
  if (offset < 0 || type < 1 || type > 13 || m_size <= 0) return;
  uint8_t bytes[8];
  const char* text = nullptr;
  const int64_t length = EncodeValue(type, value, bytes, &text, false);
  if (length < 0) return;
  if (m_kind == BUFFER_KIND_WRAP) {
    offset %= m_size;
  } else if (offset + std::max<int64_t>(length, 1) > m_size) {
    return;
  }
  RaiseUsedSize(offset + length);
  const uint8_t* src = text != nullptr ? reinterpret_cast<const uint8_t*>(text) : bytes;
  for (int64_t i = 0, p = offset; i < length; ++i) {
    m_data[p] = (text != nullptr && type == BUFFER_TYPE_STRING && i == length - 1) ? 0 : src[i];
    if (++p >= m_size) p = 0;
  }
}

int64_t IBuffer::Seek(int32_t base, int64_t offset) {
  offset = std::clamp<int64_t>(offset, -kBufferMaxPosition, kBufferMaxPosition);
  switch (base) {
    case BUFFER_SEEK_START:
      m_position = std::clamp<int64_t>(offset, 0, kBufferMaxPosition);
      m_wrapOrigin = 0;
      break;
    case BUFFER_SEEK_RELATIVE: {
      int64_t p = m_position + offset;
      if (m_kind == BUFFER_KIND_WRAP && m_size > 0) {
        const int64_t a = m_alignment;
        if (p < 0) {
          const int64_t laps = (-p + m_size - 1) / m_size;
          p += laps * m_size;
          const int64_t back = (laps % a) * (m_size % a) % a;
          m_wrapOrigin = static_cast<int32_t>((a + m_wrapOrigin - back) % a);
        }
        m_position = p;
        WrapForward();
      } else {
        m_position = std::clamp<int64_t>(p, 0, kBufferMaxPosition);
      }
      break;
    }
    case BUFFER_SEEK_END:
      m_position = m_size - std::clamp<int64_t>(offset, 0, m_size);
      m_wrapOrigin = 0;
      break;
    default:
      break;
  }
  return m_position;
}

// ---- Raw helpers ----------------------------------------------------------------

int32_t IBuffer::WriteArray(int32_t type, const uint8_t* src, int64_t count) {
  if (type != BUFFER_TYPE_U8) return -4;
  if (count <= 0 || src == nullptr) return 0;
  if (m_position + count > m_size) {
    if (m_kind != BUFFER_KIND_GROW) return -2;
    const int64_t needed = m_position + count;
    if (needed > kBufferMaxSize || !Resize(m_growExact ? needed : std::min(std::max(2 * m_size, needed), kBufferMaxSize))) {
      return -2;
    }
  }
  std::memcpy(m_data + m_position, src, static_cast<size_t>(count));
  m_position += count;
  RaiseUsedSize(m_position);
  return 0;
}

int64_t IBuffer::WriteBytes(const void* src, int64_t element_size, int64_t count) {
  if (src == nullptr) return 0;
  if (element_size < 0 || count < 0 || (element_size > 0 && count > kBufferMaxSize / element_size)) return 0;
  int64_t n = element_size * count;
  if (n <= 0) {
    RaiseUsedSize(m_position);
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(src);
  if (m_kind == BUFFER_KIND_WRAP) {
    if (m_size <= 0) return 0;
    m_position %= m_size;
    int64_t done = 0;
    while (done < n) {
      const int64_t piece = std::min(n - done, m_size - m_position);
      std::memcpy(m_data + m_position, bytes + done, static_cast<size_t>(piece));
      done += piece;
      RaiseUsedSize(m_position + piece);
      m_position = (m_position + piece) % m_size;
    }
    return n;
  }
  const int64_t start = std::max<int64_t>(m_position, 0);
  if (m_kind == BUFFER_KIND_GROW && start + n > m_size) {
    if (start + n > kBufferMaxSize || !Resize(start + n)) return 0;
  }
  if (start >= m_size) return 0;
  n = std::min(n, m_size - start);
  std::memcpy(m_data + start, bytes, static_cast<size_t>(n));
  m_position = start + n;
  RaiseUsedSize(m_position);
  return n;
}

int64_t IBuffer::ReadBytes(void* dst, int64_t length) {
  if (dst == nullptr || length <= 0 || m_size <= 0) return 0;
  auto* out = static_cast<uint8_t*>(dst);
  if (m_kind == BUFFER_KIND_WRAP) {
    m_position %= m_size;
    int64_t done = 0;
    while (done < length) {
      const int64_t piece = std::min(length - done, m_size - m_position);
      std::memcpy(out + done, m_data + m_position, static_cast<size_t>(piece));
      done += piece;
      m_position = (m_position + piece) % m_size;
    }
    return length;
  }
  const int64_t start = std::max<int64_t>(m_position, 0);
  if (start >= m_size) return 0;
  const int64_t n = std::min(length, m_size - start);
  std::memcpy(out, m_data + start, static_cast<size_t>(n));
  m_position = start + n;
  return n;
}

int32_t IBuffer::WriteNumber(int32_t type, double value) {
  RValue item;
  RValue_SetReal(&item, value);
  return Write(type, &item);
}

int32_t IBuffer::WriteString(const char* text) {
  static char kAbsent[] = "\x04";
  RefString record{text != nullptr ? const_cast<char*>(text) : kAbsent, 1, -1};
  RValue item;
  item.pRefString = &record;
  item.flags = 0;
  item.kind = VALUE_STRING;
  return Write(BUFFER_TYPE_STRING, &item);
}

char* IBuffer::ReadString() {
  RValue item;
  RValue_SetUndefined(&item);
  Read(BUFFER_TYPE_STRING, &item);
  char* copy = nullptr;
  if (RValue_GetKind(&item) == VALUE_STRING && item.pRefString != nullptr && item.pRefString->text != nullptr) {
    copy = MemoryManager_StrDup(item.pRefString->text);
  }
  if (RValue_IsRefKind(item.kind)) RValue_Free(&item);
  return copy;
}

int32_t IBuffer::ReadInt32() {
  if (RValue_IsRefKind(m_scratch.kind)) RValue_Free(&m_scratch);
  if (Read(BUFFER_TYPE_S32, &m_scratch) != 0) return -3;
  return ZZGetInt32(&m_scratch, 0);
}
