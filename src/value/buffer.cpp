#include "value/buffer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/memory_manager.h"
#include "value/ref_string.h"

namespace {

int32_t ToInt32(const RValue* value) {
  switch (RValue_GetKind(value)) {
    case VALUE_INT32:
      return value->v32;
    case VALUE_INT64:
    case VALUE_REF:
      return static_cast<int32_t>(value->v64);
    case VALUE_REAL:
    case VALUE_BOOL: {
      const double d = value->val;
      if (!std::isfinite(d) || d >= 2147483648.0 || d < -2147483648.0) return INT32_MIN;
      return static_cast<int32_t>(d);
    }
    default:
      return 0;
  }
}

}  // namespace

IBuffer::IBuffer(int32_t alignment) : m_alignment(alignment > 0 ? alignment : 1) {
  RValue_SetUndefined(&m_scratch);
}

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment)
    : m_alignment(alignment > 0 ? alignment : 1),
      m_kind(kind >= BUFFER_KIND_FIXED && kind <= BUFFER_KIND_FAST ? kind : BUFFER_KIND_GROW) {
  RValue_SetUndefined(&m_scratch);
  m_data.resize(size > 0 ? static_cast<size_t>(size) : 0);
}

IBuffer::~IBuffer() { RValue_Free(&m_scratch); }

void IBuffer::Align() {
  const size_t a = static_cast<size_t>(m_alignment);
  m_position = (m_position + a - 1) / a * a;
}

bool IBuffer::Put(const void* bytes, size_t count) {
  if (count == 0) return true;
  const size_t size = m_data.size();
  if (m_kind == BUFFER_KIND_WRAP) {
    if (size == 0) return false;
    const auto* src = static_cast<const uint8_t*>(bytes);
    if (m_position >= size) m_position = 0;
    for (size_t i = 0; i < count; ++i) {
      m_data[m_position] = src[i];
      m_position = m_position + 1 < size ? m_position + 1 : 0;
    }
    return true;
  }
  if (m_position > size || size - m_position < count) {
    if (m_kind != BUFFER_KIND_GROW) return false;
    m_data.resize(m_position + count);
  }
  std::memcpy(m_data.data() + m_position, bytes, count);
  m_position += count;
  return true;
}

bool IBuffer::Get(void* bytes, size_t count) {
  if (m_position > m_data.size() || m_data.size() - m_position < count) return false;
  std::memcpy(bytes, m_data.data() + m_position, count);
  m_position += count;
  return true;
}

int32_t IBuffer::Write(int32_t type, const RValue* value) {
  Align();
  switch (type) {
    case BUFFER_TYPE_U32:
    case BUFFER_TYPE_S32: {
      const int32_t i = ToInt32(value);
      return Put(&i, 4) ? 0 : -2;
    }
    case BUFFER_TYPE_F64: {
      const double d = RValue_GetKind(value) == VALUE_REAL || RValue_GetKind(value) == VALUE_BOOL
                           ? value->val
                           : static_cast<double>(ToInt32(value));
      return Put(&d, 8) ? 0 : -2;
    }
    case BUFFER_TYPE_STRING:
    case BUFFER_TYPE_TEXT: {
      const char* text = RValue_GetKind(value) == VALUE_STRING && value->pRefString ? value->pRefString->text
                                                                                      : nullptr;
      if (type == BUFFER_TYPE_STRING) return PutString(text) ? 0 : -2;
      return Put(text ? text : "", text ? std::strlen(text) : 0) ? 0 : -2;
    }
    case BUFFER_TYPE_U64: {
      const int64_t raw = value->v64;
      return Put(&raw, 8) ? 0 : -2;
    }
    default:
      return -1;
  }
}

int32_t IBuffer::Read(int32_t type, RValue* out) {
  Align();
  switch (type) {
    case BUFFER_TYPE_U32: {
      uint32_t u = 0;
      if (!Get(&u, 4)) break;
      RValue_SetReal(out, static_cast<double>(u));
      return 0;
    }
    case BUFFER_TYPE_S32: {
      int32_t i = 0;
      if (!Get(&i, 4)) break;
      RValue_SetReal(out, static_cast<double>(i));
      return 0;
    }
    case BUFFER_TYPE_F64: {
      double d = 0;
      if (!Get(&d, 8)) break;
      RValue_SetReal(out, d);
      return 0;
    }
    case BUFFER_TYPE_STRING: {
      char* text = ReadString();
      if (!text) break;
      RValue_SetString(out, text);
      MemoryManager::Free(text);
      return 0;
    }
    case BUFFER_TYPE_U64: {
      int64_t raw = 0;
      if (!Get(&raw, 8)) break;
      RValue_SetInt64(out, raw);
      return 0;
    }
    default:
      break;
  }
  RValue_SetUndefined(out);
  return -1;
}

void IBuffer::WriteString(const char* text) {
  Align();
  PutString(text);
}

bool IBuffer::PutString(const char* text) {
  static const char kAbsent[] = "\x04";
  const char* t = text ? text : kAbsent;
  return Put(t, std::strlen(t) + 1);
}

char* IBuffer::ReadString() {
  Align();
  if (m_position >= m_data.size()) return nullptr;
  const uint8_t* start = m_data.data() + m_position;
  const void* end = std::memchr(start, 0, m_data.size() - m_position);
  if (!end) return nullptr;
  const size_t length = static_cast<const uint8_t*>(end) - start;
  char* copy = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, false));
  if (!copy) return nullptr;
  std::memcpy(copy, start, length + 1);
  m_position += length + 1;
  return copy;
}

size_t IBuffer::ReadBytes(void* dst, size_t length) {
  const size_t size = m_data.size();
  if (dst == nullptr || length == 0 || size == 0) return 0;
  auto* out = static_cast<uint8_t*>(dst);
  if (m_kind == BUFFER_KIND_WRAP) {
    if (m_position >= size) m_position = 0;
    for (size_t i = 0; i < length; ++i) {
      out[i] = m_data[m_position];
      m_position = m_position + 1 < size ? m_position + 1 : 0;
    }
    return length;
  }
  if (m_position >= size) return 0;
  const size_t n = length < size - m_position ? length : size - m_position;
  std::memcpy(out, m_data.data() + m_position, n);
  m_position += n;
  return n;
}

size_t IBuffer::Seek(int32_t base, int64_t offset) {
  const int64_t size = static_cast<int64_t>(m_data.size());
  int64_t from = 0;
  if (base == BUFFER_SEEK_RELATIVE) from = static_cast<int64_t>(m_position);
  else if (base == BUFFER_SEEK_END) from = size;
  int64_t p = 0;
  if (m_kind == BUFFER_KIND_WRAP && size > 0) {
    p = (from + offset % size) % size;
    if (p < 0) p += size;
  } else {
    // Offsets beyond any size clamp at once (no overflow).
    if (offset > size) offset = size;
    if (offset < -size) offset = -size;
    p = from + offset;
    if (p < 0) p = 0;
    if (p > size) p = size;
  }
  m_position = static_cast<size_t>(p);
  return m_position;
}

// ---- Buffers over external memory ----------------------------------------------

IBuffer* Buffer_InitExternal(void* storage, void* memory, int32_t size, int32_t kind,
                             int32_t alignment, bool owns_memory) {
  (void)kind;
  (void)owns_memory;
  int32_t a = alignment & 511;
  int32_t p = 1;
  while (p < a) p <<= 1;
  auto* buffer = new (storage) IBuffer(p);
  if (memory != nullptr && size > 0) {
    const auto* bytes = static_cast<const uint8_t*>(memory);
    buffer->MutableData().assign(bytes, bytes + size);
  }
  return buffer;
}
