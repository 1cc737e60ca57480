#include "io/buffer_stand_in.h"

#include <cmath>
#include <cstring>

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

IBuffer::~IBuffer() { RValue_Free(&m_scratch); }

void IBuffer::Align() {
  const size_t a = static_cast<size_t>(m_alignment);
  m_position = (m_position + a - 1) / a * a;
}

void IBuffer::Put(const void* bytes, size_t count) {
  if (m_position + count > m_data.size()) m_data.resize(m_position + count);
  std::memcpy(m_data.data() + m_position, bytes, count);
  m_position += count;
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
      Put(&i, 4);
      return 0;
    }
    case BUFFER_TYPE_F64: {
      const double d = RValue_GetKind(value) == VALUE_REAL || RValue_GetKind(value) == VALUE_BOOL
                           ? value->val
                           : static_cast<double>(ToInt32(value));
      Put(&d, 8);
      return 0;
    }
    case BUFFER_TYPE_STRING:
      WriteString(RValue_GetKind(value) == VALUE_STRING && value->pRefString
                      ? value->pRefString->text
                      : nullptr);
      return 0;
    case BUFFER_TYPE_U64: {
      const int64_t raw = value->v64;
      Put(&raw, 8);
      return 0;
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
  static const char kAbsent[] = "\x04";
  const char* t = text ? text : kAbsent;
  Put(t, std::strlen(t) + 1);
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
