// Sequential 4-byte fields of the saved records (instances, rooms) written
// and read with the same bytes and results as the buffer's typed Write and
// Read of BUFFER_TYPE_S32/U32/F32, with a direct path for the common case: a
// grow or fixed buffer of alignment 1 with room left, where a field is 4
// bytes stored at a cursor. Anything else (alignment, wrap, the byte-stream
// kind, no room) goes through the typed calls, field by field.
//
// The cursor is the buffer's position only after Sync(): call it before
// handing the buffer to anything else and when done.
#pragma once

#include <cstdint>
#include <cstring>

#include "value/buffer.h"
#include "value/convert.h"
#include "value/rvalue.h"

// The state both directions share: the buffer, and for the direct path its
// bytes, the cursor and the size.
class RecordCursor {
 public:
  bool ok = true;

  // After someone else moved or wrote through the buffer.
  void Load() {
    direct_ = buffer_->Alignment() == 1 &&
              (buffer_->Kind() == BUFFER_KIND_GROW || buffer_->Kind() == BUFFER_KIND_FIXED);
    data_ = buffer_->DataPtr();
    at_ = buffer_->Tell();
    size_ = buffer_->Size();
  }
  IBuffer* buffer() { return buffer_; }

 protected:
  explicit RecordCursor(IBuffer* buffer) : buffer_(buffer) { Load(); }

  IBuffer* buffer_;
  uint8_t* data_ = nullptr;
  size_t at_ = 0;
  size_t size_ = 0;
  bool direct_ = false;
};

class RecordOut : public RecordCursor {
 public:
  explicit RecordOut(IBuffer* buffer) : RecordCursor(buffer) {}

  void S32(int32_t v) {
    if (!Direct(&v)) Typed(BUFFER_TYPE_S32, v);
  }
  void U32(uint32_t v) {
    if (!Direct(&v)) Typed(BUFFER_TYPE_U32, v);
  }
  void F32(float v) {
    if (!Direct(&v)) Typed(BUFFER_TYPE_F32, v);
  }
  // `n` bytes at the cursor when they fit directly (false: nothing written,
  // the caller takes the general path).
  bool Bytes(const void* bytes, size_t n) {
    if (!ok || !direct_ || at_ + n > size_) return false;
    std::memcpy(data_ + at_, bytes, n);
    at_ += n;
    return true;
  }
  // The cursor written back to the buffer.
  void Sync() {
    if (!direct_ || at_ == buffer_->Tell()) return;
    buffer_->Seek(at_);
    buffer_->RaiseUsedSize(static_cast<int64_t>(at_));
  }

 private:
  bool Direct(const void* bytes) {
    if (!direct_ || at_ + 4 > size_) return false;
    if (ok) {
      std::memcpy(data_ + at_, bytes, 4);
      at_ += 4;
    }
    return true;
  }
  void Typed(int32_t type, double d) {
    if (!ok) return;
    Sync();
    if (buffer_->WriteNumber(type, d) != 0) ok = false;
    Load();
  }
};

class RecordIn : public RecordCursor {
 public:
  explicit RecordIn(IBuffer* buffer) : RecordCursor(buffer) {}

  // The direct path inline; the typed one out of line.
  [[gnu::always_inline]] int32_t S32() {
    int32_t v;
    if (Direct(&v)) return v;
    return Real_ToInt32(Typed(BUFFER_TYPE_S32));
  }
  [[gnu::always_inline]] uint32_t U32() {
    uint32_t v;
    if (Direct(&v)) return v;
    return static_cast<uint32_t>(Real_ToInt64(Typed(BUFFER_TYPE_U32)));
  }
  [[gnu::always_inline]] float F32() {
    float v;
    if (Direct(&v)) return v;
    return static_cast<float>(Typed(BUFFER_TYPE_F32));
  }
  // The next `n` bytes when they can be read directly, else null; Skip
  // moves past them.
  const uint8_t* Peek(size_t n) const {
    return ok && direct_ && at_ + n <= size_ ? data_ + at_ : nullptr;
  }
  void Skip(size_t n) { at_ += n; }
  // The bytes between the cursor and the used size.
  int64_t Left() const {
    const int64_t used = static_cast<int64_t>(buffer_->UsedSize());
    const int64_t at = static_cast<int64_t>(direct_ ? at_ : buffer_->Tell());
    return used > at ? used - at : 0;
  }
  void Sync() {
    if (direct_ && at_ != buffer_->Tell()) buffer_->Seek(at_);
  }

 private:
  // A read that fails leaves the value 0, as the typed path's does.
  template <typename T>
  bool Direct(T* out) {
    if (!direct_ || at_ + 4 > size_) return false;
    if (ok) {
      std::memcpy(out, data_ + at_, 4);
      at_ += 4;
    } else {
      *out = 0;
    }
    return true;
  }
  [[gnu::noinline, gnu::cold]] double Typed(int32_t type) {
    if (!ok) return 0.0;
    Sync();
    RValue v;
    RValue_SetUndefined(&v);
    double d = 0.0;
    if (buffer_->Read(type, &v) == 0) {
      d = RValue_ToReal(&v);
    } else {
      ok = false;
    }
    if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    Load();
    return d;
  }
};
