// The vertex_* built-ins and their registrar (25 rows, in registration
// order). Every writer exists twice: the checked handler registered here,
// which validates each call against the format, and a fast one (installed by
// release mode) that trusts the script to write whole vertices in format
// order inside an open vertex_begin.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/console.h"
#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "gfx/vertex_buffers.h"
#include "gfx/vertex_formats.h"
#include "io/buffer_range.h"
#include "io/buffer_table.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/rvalue.h"

namespace {

// Starting size in bytes for vertex_create_buffer; the writers enlarge the buffer as they need.
constexpr uint32_t kDefaultSize = 0x8000;
constexpr uint32_t kMinimumSize = 256;

// The argument is read as a reference under the vertex buffer tag and its low 32 bits become the
// index. FormatIdArg does the same with the format tag. Reading may run script code, so callers do
// it before they look the buffer up.
int32_t BufferIndexArg(const RValue* args, int32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ZZGetRef(args, i, kRefTagVertexBuffer, false))));
}
int32_t FormatIdArg(const RValue* args, int32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ZZGetRef(args, i, kRefTagVertexFormat, false))));
}
void SetBufferResult(RValue* result, int32_t index) { RValue_SetRef(result, kRefTagVertexBuffer, index); }

// Room for one more vertex at the write position: the capacity grows by
// `grow` when it lacks it.
void EnsureVertexRoom(Buffer_Vertex* b, uint32_t stride, uint32_t grow) {
  // The growth must be at least one stride for the vertex to fit afterwards. Both callers pass the
  // stride plus half the capacity: 256 bytes with a stride of 24 grow by 152 to 408, so long runs
  // of writes resize seldom.
  if (b->capacity >= b->used + stride) return;
  b->capacity += grow;
  b->data.resize(b->capacity);
}

// ------------------------------------------------------------ the writers

struct WriterSpec {
  // Printed in the out-of-order warning.
  const char* name;
  int32_t usage;  // -1: any
  // Element type code, matched against the format's elements together with the usage.
  int32_t type;
  // Script values after the buffer argument, which is not always the number of components stored:
  // a colour and its alpha make one word.
  int32_t values;
};

// The checked writer: finds the element, stores `bytes` at its offset within
// the vertex in progress and completes the vertex when every element is in.
void CheckedWrite(RValue* result, int32_t argc, const RValue* args, const WriterSpec& w, const void* bytes,
                  size_t size) {
  // Set before the checks, so each error return leaves a 0 behind.
  RValue_SetReal(result, 0.0);
  Buffer_Vertex* b = VertexBuffer_Get(BufferIndexArg(args, 0));
  if (b == nullptr || b->frozen) {
    Error_Raise("VERTEX BUILDER: Illegal vertex buffer specified.");
    return;
  }
  // -1 means no vertex_begin is open; F_VertexBegin sets the id and F_VertexEnd clears it.
  if (b->building_format_id == -1) {
    Error_Raise("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    return;
  }
  // Looked up by id on each write, so a format that can no longer be found is reported and nothing
  // is stored.
  const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(b->building_format_id));
  if (f == nullptr) {
    Error_Raise("VERTEX BUILDER: vertex format invalid\n\n");
    return;
  }
  const auto stride = static_cast<uint32_t>(f->stride);
  // Room is made only as a vertex starts. A whole stride is reserved then, so the vertex's later
  // elements need no check of their own.
  if (b->written_bits == 0) EnsureVertexRoom(b, stride, stride + b->capacity / 2);
  bool already = false;
  // The bits written so far are passed in, and `already` tells the two failures apart: a matching
  // element that is filled, or none in the format.
  const VertexFormatElement* e = VertexBuffer_ElementSlot(*f, b->written_bits, w.usage, w.type, &already);
  if (e == nullptr) {
    Error_Raise(already ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                        : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    return;
  }
  b->written_bits |= e->bit;
  if (w.usage >= 0) {
    // Warns once for each earlier element still missing. If the first element is in and this one
    // has bit 4, written_bits is 5, bit 2 is absent and one warning is printed. The data still
    // goes to its proper place. Writers with usage -1 skip this.
    for (uint32_t bit = 1; bit < e->bit; bit <<= 1) {
      if ((b->written_bits & bit) == 0)
        OutputConsole.Output(
            "warning - %s - vertex buffer is being filled out of order, should be filled in same order as format "
            "declaration\n",
            w.name);
    }
  }
  // `used` stays at the start of the vertex in progress until the vertex is complete, so the
  // element's own offset places it whatever the order of the calls.
  const size_t at = static_cast<size_t>(b->used) + static_cast<size_t>(e->offset);
  if (at + size <= b->data.size()) std::memcpy(b->data.data() + at, bytes, size);
  // The last missing element completes the vertex: the position moves on by one stride and the
  // next write starts with no bits set.
  if (b->written_bits == f->element_mask) {
    b->written_bits = 0;
    b->used += stride;
    ++b->vertex_count;
  }
  (void)argc;
}

// The fast writer: stores at the write position and advances.
void FastWrite(RValue* result, const RValue* args, const void* bytes, size_t size) {
  RValue_SetReal(result, 0.0);
  // A reference gives its index directly; other kinds of value are converted to a number.
  Buffer_Vertex* b = VertexBuffer_Get(static_cast<int32_t>(args[0].kind == VALUE_REF ? RValue_RefIndex(&args[0])
                                                                                      : ZZGetInt32Saturated(args, 0)));
  // The format pointer doubles as the test for an open vertex_begin, since F_VertexEnd sets it to
  // null.
  if (b == nullptr || b->building_format == nullptr) return;
  const auto stride = static_cast<uint32_t>(b->building_format->stride);
  // Asks for a whole stride at each element, as the writer does not look at where in the vertex it
  // stands.
  EnsureVertexRoom(b, stride, b->capacity / 2 + stride);
  if (static_cast<size_t>(b->used) + size <= b->data.size()) std::memcpy(b->data.data() + b->used, bytes, size);
  // Moves on by the element and not by the vertex, so elements are packed in the order of the
  // calls. Nothing is compared with the format: elements_done merely counts calls up to
  // element_count, and written_bits is left alone.
  b->used += static_cast<uint32_t>(size);
  if (++b->elements_done >= b->element_count) {
    ++b->vertex_count;
    b->elements_done = 0;
  }
}

// Expects the buffer and w.values values, so vertex_position takes 3 arguments and vertex_argb 2.
// The handlers stop when this answers false, before reading any argument.
bool WriterCount(int32_t argc, const RValue* args, const WriterSpec& w, RValue* result) {
  RValue_SetReal(result, 0.0);
  if (argc == w.values + 1 && args != nullptr) return true;
  Error_Raise("VERTEX BUILDER: Illegal argument count");
  return false;
}

// The specs are constants with fixed addresses because the handler templates below take them by
// reference as template arguments.
constexpr WriterSpec kPosition{"vertex_position", 1, 2, 2};
constexpr WriterSpec kPosition3d{"vertex_position_3d", 1, 3, 3};
// Two script values, colour and alpha, but one stored element: ColourWord packs them into 4 bytes.
constexpr WriterSpec kColour{"vertex_colour", 2, 5, 2};
constexpr WriterSpec kArgb{"vertex_argb", 2, 5, 1};
constexpr WriterSpec kTexcoord{"vertex_texcoord", 4, 2, 2};
constexpr WriterSpec kNormal{"vertex_normal", 3, 3, 3};
// With usage -1 the element is chosen by type alone, and CheckedWrite gives no out-of-order
// warning.
constexpr WriterSpec kFloat1{"vertex_float1", -1, 1, 1};
constexpr WriterSpec kFloat2{"vertex_float2", -1, 2, 2};
constexpr WriterSpec kFloat3{"vertex_float3", -1, 3, 3};
constexpr WriterSpec kFloat4{"vertex_float4", -1, 4, 4};
constexpr WriterSpec kUbyte4{"vertex_ubyte4", -1, 6, 4};

// Value i is argument i + 1, as argument 0 is the buffer. `out` must hold `count` floats; the
// callers' arrays of 4 fit the largest spec.
void Floats(const RValue* args, int32_t count, float* out) {
  for (int32_t i = 0; i < count; ++i) out[i] = ZZGetFloat(args, i + 1);
}
uint32_t ColourWord(const RValue* args) {
  const auto colour = static_cast<uint32_t>(ZZGetInt32(args, 1));
  const double a = ZZGetReal(args, 2) * 255.0;
  // Truncated, then limited to a byte (not-a-number gives 0).
  const auto alpha = static_cast<uint32_t>(a >= 255.0 ? 255.0 : (a > 0.0 ? a : 0.0));
  // The colour's own top byte is dropped in favour of the alpha: 0x332211 with alpha 0.5 becomes
  // 0x7F332211.
  return (colour & 0xFFFFFFu) | (alpha << 24);
}
// Taken whole, alpha byte included, with no change to the byte order.
uint32_t ArgbWord(const RValue* args) { return ZZGetUint32(args, 1); }
// The first value goes into the lowest byte, so 1, 2, 3, 4 give 0x04030201. Each value is masked
// and not limited: 256 is stored as 0.
uint32_t Ubyte4Word(const RValue* args) {
  uint32_t w = 0;
  for (int32_t i = 0; i < 4; ++i) w |= (static_cast<uint32_t>(ZZGetInt32(args, i + 1)) & 0xFFu) << (8 * i);
  return w;
}

// Each spec gives a separate function with the plain handler signature, which the table can hold.
// The values are read before CheckedWrite looks the buffer up, so no buffer pointer is held while
// their conversions run.
template <const WriterSpec& W>
void CheckedFloats(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!WriterCount(argc, args, W, result)) return;
  float v[4];
  Floats(args, W.values, v);
  CheckedWrite(result, argc, args, W, v, sizeof(float) * static_cast<size_t>(W.values));
}
// Does not look at the argument count: the script must pass the buffer and W.values values. Values
// are read before the buffer is looked up, as in the checked form.
template <const WriterSpec& W>
void FastFloats(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  float v[4];
  Floats(args, W.values, v);
  FastWrite(result, args, v, sizeof(float) * static_cast<size_t>(W.values));
}
// `Word` reduces the value arguments to one 32-bit word, so colours and packed bytes share this
// path and always store 4 bytes.
template <const WriterSpec& W, uint32_t (*Word)(const RValue*)>
void CheckedWord(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!WriterCount(argc, args, W, result)) return;
  const uint32_t w = Word(args);
  CheckedWrite(result, argc, args, W, &w, 4);
}
// Needs no spec, since the size is fixed and FastWrite makes no use of a usage or type.
template <uint32_t (*Word)(const RValue*)>
void FastWord(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const uint32_t w = Word(args);
  FastWrite(result, args, &w, 4);
}

// ---------------------------------------------------------- the built-ins

void F_VertexCreateBuffer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  // The -1 stays as the answer if the argument count is wrong.
  RValue_SetReal(result, -1.0);
  if (argc != 0) {
    Error_Raise("vertex_create_buffer: Illegal argument count");
    return;
  }
  SetBufferResult(result, VertexBuffer_Create(kDefaultSize));
}

void F_VertexCreateBufferExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t size = ZZGetInt32(args, 0);
  // The minimum is applied while the number is still signed, so -1 becomes 256; cast first, it
  // would ask for almost 4 GB.
  SetBufferResult(result, VertexBuffer_Create(static_cast<uint32_t>(std::max<int32_t>(size, kMinimumSize))));
}

void F_VertexDeleteBuffer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc != 1 || args == nullptr) {
    Error_Raise("vertex_delete_buffer: Illegal argument count");
    return;
  }
  // The result stays -1 on success as well, so only the raised error tells a failure.
  if (!VertexBuffer_Delete(BufferIndexArg(args, 0))) Error_Raise("vertex_delete_buffer: Invalid vertex buffer specified");
}

void F_VertexBegin(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  Buffer_Vertex* b = VertexBuffer_Get(BufferIndexArg(args, 0));
  // A frozen buffer cannot be opened again for writing.
  if (b == nullptr || b->frozen) {
    Error_Raise("Illegal vertex buffer specified");
    return;
  }
  const int32_t id = FormatIdArg(args, 1);
  VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(id));
  if (f == nullptr) {
    Error_Raise("Illegal vertex format specified");
    return;
  }
  // Starts again from the beginning: earlier vertices are forgotten, while the storage and its
  // capacity are kept for reuse. Both progress records are cleared, as the checked writers follow
  // written_bits and the fast ones elements_done.
  b->written_bits = 0;
  b->elements_done = 0;
  b->used = 0;
  b->vertex_count = 0;
  // The format is kept twice: the id for the checked writers and for F_VertexEnd, the pointer and
  // element count for the fast writers.
  b->building_format_id = id;
  b->building_format = f;
  b->element_count = static_cast<uint32_t>(f->elements.size());
}

void F_VertexEnd(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  Buffer_Vertex* b = VertexBuffer_Get(BufferIndexArg(args, 0));
  if (b == nullptr || b->frozen) {
    Error_Raise("Illegal vertex buffer specified.");
    return;
  }
  // Returns with the builder still open, so the script can write the missing elements and end
  // again.
  if (b->written_bits != 0) {
    Error_Raise("Must finish writing vertex before end.");
    return;
  }
  // The format passes from being built to describing the contents. The update functions later read
  // contents_format_id to learn the stride and layout. This must happen before the building id is
  // reset on the next line.
  b->contents_format_id = b->building_format_id;
  b->building_format_id = -1;
  b->building_format = nullptr;
  b->written_bits = 0;
}

void F_VertexSubmit(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc != 3 || args == nullptr) {
    Error_Raise("vertex_submit: Illegal argument count");
    return;
  }
  const int32_t index = BufferIndexArg(args, 0);
  Buffer_Vertex* b = VertexBuffer_Get(index);
  if (b == nullptr) {
    Error_Raise("vertex_submit: Illegal vertex buffer specified.");
    return;
  }
  // While the builder is open the contents have no settled format, so vertex_end has to come
  // first.
  if (b->building_format_id != -1) {
    Error_Raise("vertex_submit: Must finish with vertex_end() before submitting.");
    return;
  }
  const int32_t type = ZZGetInt32(args, 1);
  // Types 1 to 6 are accepted, but 6 only while the buffer is not frozen.
  if (type < 1 || type > 6 || (type == 6 && b->frozen)) {
    Error_Raise("vertex_submit: Primitive type error.");
    return;
  }
  // The third argument is passed on by address, unread here.
  VertexBuffer_Submit(index, type, &args[2]);
}

// Makes none of the checks of F_VertexSubmit, so the script must have ended the builder, given a
// type from 1 to 6 and passed all three arguments.
void F_VertexSubmitFast(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RValue_SetReal(result, -1.0);
  VertexBuffer_Submit(BufferIndexArg(args, 0), ZZGetInt32(args, 1), &args[2]);
}

void F_VertexFreeze(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc != 1 || args == nullptr) {
    Error_Raise("vertex_freeze: Illegal argument count");
    return;
  }
  Buffer_Vertex* b = VertexBuffer_Get(BufferIndexArg(args, 0));
  if (b == nullptr || b->frozen) {
    Error_Raise("vertex_freeze: Illegal vertex buffer specified.");
    return;
  }
  // An unfinished builder is refused, as the frozen buffer could not be written to or ended
  // afterwards: F_VertexEnd turns frozen buffers away.
  if (b->building_format_id != -1) {
    Error_Raise("vertex_freeze: must end the vertex builder first");
    return;
  }
  RValue_SetReal(result, VertexBuffer_Freeze(b));
}

void F_VertexFreezeFast(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  Buffer_Vertex* b = VertexBuffer_Get(BufferIndexArg(args, 0));
  // A missing or already frozen buffer answers -1 with no error raised, and an open builder is not
  // looked for.
  RValue_SetReal(result, b != nullptr && !b->frozen ? VertexBuffer_Freeze(b) : -1);
}

void F_VertexGetNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (argc != 1 || args == nullptr) {
    Error_Raise("vertex_get_number: Illegal argument count");
    return;
  }
  const Buffer_Vertex* b = VertexBuffer_Get(BufferIndexArg(args, 0));
  if (b == nullptr) {
    Error_Raise("vertex_get_number: specified vertex buffer doesn't exists");
    return;
  }
  // Counts complete vertices: both kinds of writer raise it only when a vertex's last element
  // arrives, so one in progress is left out.
  RValue_SetReal(result, b->vertex_count);
}

void F_VertexGetBufferSize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const Buffer_Vertex* b = VertexBuffer_Get(BufferIndexArg(args, 0));
  if (b == nullptr) {
    Error_Raise("Vertex Buffer index is out of range");
    return;
  }
  // The capacity in bytes, not the amount written. After growth it usually exceeds vertex_count
  // times the stride.
  RValue_SetReal(result, b->capacity);
}

// The new vertex buffer of a conversion: `bytes` copied in, the builder closed.
int32_t ConvertedBuffer(const VertexFormat& f, uint32_t id, uint32_t size, uint32_t vertices) {
  // The request respects the minimum, but capacity, data and used are then set to the exact size,
  // so a conversion of 100 bytes reports 100 and not 256. The callers fill the bytes in
  // afterwards.
  const int32_t index = VertexBuffer_Create(std::max(size, kMinimumSize));
  Buffer_Vertex* v = VertexBuffer_Get(index);
  v->capacity = size;
  v->data.resize(size);
  v->used = size;
  v->vertex_count = vertices;
  v->contents_format_id = static_cast<int32_t>(id);
  v->building_format_id = -1;
  v->written_bits = 0;
  v->elements_done = 0;
  // Kept in step with the format, although the builder stays closed until the next vertex_begin
  // sets it again.
  v->element_count = static_cast<uint32_t>(f.elements.size());
  return index;
}

void F_VertexCreateBufferFromBuffer(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc != 2 || args == nullptr) {
    Error_Raise("vertex_create_buffer_from_buffer: Illegal argument count");
    return;
  }
  IBuffer* source = Buffer_Get(ZZGetInt32Saturated(args, 0));
  if (source == nullptr) {
    Error_Raise("vertex_create_buffer_from_buffer: specified buffer doesn't exists");
    return;
  }
  const auto id = static_cast<uint32_t>(FormatIdArg(args, 1));
  const VertexFormat* f = VertexFormat_Find(id);
  // The stride is a divisor below, so a format without a positive one is refused together with an
  // unknown id.
  if (f == nullptr || f->stride <= 0) {
    Error_Raise("vertex_create_buffer_from_buffer: specified vertex format doesn't exist");
    return;
  }
  // The smaller of used and allocated size, so the copy stays within the source's storage. The
  // vertex count is rounded down: 100 bytes at a stride of 24 give 4 vertices, though all 100
  // bytes are copied.
  const auto size = static_cast<uint32_t>(std::min(source->UsedSize(), source->Size()));
  const int32_t index = ConvertedBuffer(*f, id, size, size / static_cast<uint32_t>(f->stride));
  Buffer_Vertex* v = VertexBuffer_Get(index);
  if (size > 0) std::memcpy(v->data.data(), source->DataPtr(), size);
  SetBufferResult(result, index);
}

void F_VertexCreateBufferFromBufferExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc != 4 || args == nullptr) {
    Error_Raise("vertex_create_buffer_from_buffer_ext: Illegal argument count");
    return;
  }
  IBuffer* source = Buffer_Get(ZZGetInt32Saturated(args, 0));
  if (source == nullptr) {
    Error_Raise("vertex_create_buffer_from_buffer_ext: specified buffer doesn't exists");
    return;
  }
  const auto id = static_cast<uint32_t>(FormatIdArg(args, 1));
  const VertexFormat* f = VertexFormat_Find(id);
  if (f == nullptr || f->stride <= 0) {
    Error_Raise("vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist");
    return;
  }
  const int64_t offset = ZZGetInt32Saturated(args, 2);
  // A negative count gives an empty buffer.
  const int64_t count = std::max<int64_t>(ZZGetInt32Saturated(args, 3), 0);
  // Multiplied in 64 bits, where two 32-bit numbers cannot overflow, and compared with the limit
  // before it is narrowed.
  const int64_t bytes = count * f->stride;
  if (bytes > INT32_MAX) {
    Error_Raise("vertex_create_buffer_from_buffer_ext: could not create vertex buffer");
    return;
  }
  const auto size = static_cast<uint32_t>(bytes);
  const int32_t index = ConvertedBuffer(*f, id, size, static_cast<uint32_t>(count));
  Buffer_Vertex* v = VertexBuffer_Get(index);
  // The offset is not checked here. Buffer_CopyOut receives it with the source's size and whether
  // the source wraps, and `size` limits what goes into the new buffer.
  if (size > 0)
    Buffer_CopyOut(v->data.data(), size, source->DataPtr(), static_cast<int64_t>(source->Size()), offset, size,
                   source->Kind() == BUFFER_KIND_WRAP);
  SetBufferResult(result, index);
}

// Whether a byte offset into the contents falls on the start of a 32-bit
// unit of one of the format's elements.
bool VertexBuffer_LocateOffset(const VertexFormat& f, int64_t offset) {
  // The offset must not be negative and the stride must be above 0. With a stride of 20, a 12-byte
  // element at 0 and an 8-byte one at 12, offset 24 leaves 4 and is accepted, while 22 leaves 2
  // and is not. Padding between elements is never accepted.
  const int64_t r = offset % f.stride;
  for (const VertexFormatElement& e : f.elements) {
    const int64_t size = VertexFormat_TypeSize(e.type);
    if (e.offset <= r && r < e.offset + size && (r - e.offset) % 4 == 0) return true;
  }
  return false;
}

// Writes n bytes at the destination offset (the capacity grows to exactly the
// end when smaller) and closes the builder.
void OverwriteContents(Buffer_Vertex* v, const uint8_t* bytes, int64_t dst, int64_t n, int64_t stride) {
  // The cast holds because both callers first refuse an end beyond kMaximumContents.
  const auto end = static_cast<uint32_t>(dst + n);
  if (v->capacity < end) v->capacity = end;
  // The storage is brought up to the capacity even when the capacity did not change, so the move
  // below has room up to `end`.
  if (v->data.size() < v->capacity) v->data.resize(v->capacity);
  std::memmove(v->data.data() + dst, bytes, static_cast<size_t>(n));
  // Both figures only rise, so overwriting the start of a longer buffer keeps its tail. Writing 40
  // bytes at 40 with a stride of 20 ends at 80, for at least 4 vertices. If dst lies beyond the
  // old end, the gap between them counts as contents too.
  v->used = std::max(v->used, end);
  v->vertex_count = std::max(v->vertex_count, static_cast<uint32_t>(end / stride));
  // A vertex_begin still open is dropped here, so the checked and fast writers refuse the buffer
  // until the next one.
  v->building_format_id = -1;
  v->building_format = nullptr;
  v->written_bits = 0;
  v->elements_done = 0;
}

// Contents beyond this many bytes are refused (nothing copied): the capacity
// is a 32-bit count.
constexpr int64_t kMaximumContents = INT32_MAX;

void F_VertexUpdateBufferFromBuffer(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 3 || argc > 5 || args == nullptr) {
    Error_Raise("vertex_update_buffer_from_buffer: Illegal argument count");
    return;
  }
  // Every argument before either buffer is looked up: reading a struct as a
  // number runs its valueOf, which may delete them or throw to a handler
  // outside.
  const int32_t vi = BufferIndexArg(args, 0);
  const int64_t dst = ZZGetInt32Saturated(args, 1);
  const int32_t bi = ZZGetInt32Saturated(args, 2);
  const int64_t src = argc > 3 ? ZZGetInt32Saturated(args, 3) : 0;
  // -1 stands for everything from the source offset on; a negative size from the script means the
  // same.
  const int64_t size = argc > 4 ? ZZGetInt32Saturated(args, 4) : -1;
  // One of the conversions above may have thrown, in which case nothing may be looked up or
  // changed.
  if (Exception_HandlerFound()) return;
  Buffer_Vertex* v = VertexBuffer_Get(vi);
  if (v == nullptr) {
    Error_Raise("vertex_update_buffer_from_buffer: Vertex Buffer index is out of range");
    return;
  }
  if (dst < 0) {
    Error_Raise("vertex_update_buffer_from_buffer: destination offset must be a positive number");
    return;
  }
  IBuffer* source = Buffer_Get(bi);
  if (source == nullptr) {
    Error_Raise("vertex_update_buffer_from_buffer: specified buffer doesn't exists");
    return;
  }
  if (src < 0) {
    Error_Raise("vertex_update_buffer_from_buffer: source offset must be a positive number");
    return;
  }
  if (v->frozen) {
    Error_Raise("vertex_update_buffer_from_buffer: cannot update a frozen vertex buffer");
    return;
  }
  // The format comes from the last vertex_end, conversion or update. A buffer that has had none of
  // them has no layout to check the offsets against.
  const VertexFormat* f =
      v->contents_format_id < 0 ? nullptr : VertexFormat_Find(static_cast<uint32_t>(v->contents_format_id));
  if (f == nullptr || f->stride <= 0) {
    Error_Raise("vertex_update_buffer_from_buffer: unknown vertex buffer format");
    return;
  }
  const int64_t used = std::min(source->UsedSize(), source->Size());
  // The size is cut to what lies beyond the source offset: 100 bytes used, src 40 and size 80
  // leave 60.
  const int64_t n = std::min(size >= 0 ? size : used, used - src);
  // An offset at or past the source's end, or a size of 0, does nothing and raises no error, even
  // if the destination offset is misaligned.
  if (n <= 0) return;
  if (!VertexBuffer_LocateOffset(*f, dst)) {
    Error_Raise("vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element");
    return;
  }
  // The end is tested as the start of whatever follows. A copy that ends with a vertex leaves a
  // remainder of 0, where a format's first element normally starts.
  if (!VertexBuffer_LocateOffset(*f, dst + n)) {
    Error_Raise("vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element");
    return;
  }
  if (dst + n > kMaximumContents) return;
  OverwriteContents(v, source->DataPtr() + src, dst, n, f->stride);
}

// Compares elements pairwise and in order, so two format ids with the same layout count as the
// same format.
bool SameLayout(const VertexFormat& a, const VertexFormat& b) {
  if (a.elements.size() != b.elements.size()) return false;
  for (size_t i = 0; i < a.elements.size(); ++i) {
    const VertexFormatElement& x = a.elements[i];
    const VertexFormatElement& y = b.elements[i];
    if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
  }
  return true;
}

void F_VertexUpdateBufferFromVertex(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 3 || argc > 5 || args == nullptr) {
    Error_Raise("vertex_update_buffer_from_vertex: Illegal argument count");
    return;
  }
  // Every argument before either vertex buffer is looked up (see
  // vertex_update_buffer_from_buffer).
  const int32_t di = BufferIndexArg(args, 0);
  // This and the source position count vertices, not bytes; they are multiplied by the stride
  // further down.
  const int64_t dv = ZZGetInt32Saturated(args, 1);
  const int32_t si = BufferIndexArg(args, 2);
  const int64_t sv = argc > 3 ? ZZGetInt32Saturated(args, 3) : 0;
  const int64_t count = argc > 4 ? ZZGetInt32Saturated(args, 4) : -1;
  if (Exception_HandlerFound()) return;
  Buffer_Vertex* d = VertexBuffer_Get(di);
  if (d == nullptr) {
    Error_Raise("vertex_update_buffer_from_vertex: destination vertex buffer index is out of range");
    return;
  }
  if (dv < 0) {
    Error_Raise("vertex_update_buffer_from_buffer: destination vertex must be a positive number");
    return;
  }
  const Buffer_Vertex* s = VertexBuffer_Get(si);
  if (s == nullptr) {
    Error_Raise("vertex_update_buffer_from_vertex: source vertex buffer index is out of range");
    return;
  }
  // Copying within one buffer is refused. OverwriteContents may resize the destination, which
  // would leave the source pointer it was given pointing at released storage.
  if (si == di) {
    Error_Raise("vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer");
    return;
  }
  if (d->frozen) {
    Error_Raise("vertex_update_buffer_from_vertex: destination vertex buffer cannot be frozen");
    return;
  }
  if (s->frozen) {
    Error_Raise("vertex_update_buffer_from_vertex: source vertex buffer cannot be frozen");
    return;
  }
  const VertexFormat* sf =
      s->contents_format_id < 0 ? nullptr : VertexFormat_Find(static_cast<uint32_t>(s->contents_format_id));
  if (sf == nullptr || sf->stride <= 0) {
    Error_Raise("vertex_update_buffer_from_vertex: unknown source vertex buffer format");
    return;
  }
  // -1 means the destination has no contents format yet, so there is nothing to compare and it
  // takes the source's below.
  if (d->contents_format_id != -1) {
    const VertexFormat* df = VertexFormat_Find(static_cast<uint32_t>(d->contents_format_id));
    if (df == nullptr || !SameLayout(*df, *sf)) {
      Error_Raise("vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex "
                  "format");
      return;
    }
  }
  if (sv < 0) {
    Error_Raise("vertex_update_buffer_from_buffer: source vertex must be a positive number");
    return;
  }
  // Adopted only after the last error check, so a refused call leaves the destination as it was.
  // It is adopted even if nothing turns out to be copied.
  if (d->contents_format_id == -1) d->contents_format_id = s->contents_format_id;
  const int64_t stride = sf->stride;
  // The source's contents as stored (never past its CPU copy).
  const int64_t total = std::min<int64_t>(static_cast<int64_t>(s->vertex_count) * stride,
                                          static_cast<int64_t>(s->data.size()));
  // Worked in bytes: with 10 source vertices, a stride of 20, sv 4 and count 8, it is the smaller
  // of 160 and 200 - 80, so 120 bytes or 6 vertices. A start past the end gives a negative number
  // and nothing is copied.
  const int64_t n = std::min(count >= 0 ? count * stride : total, total - sv * stride);
  if (n <= 0) return;
  // A multiple of the stride, so the destination starts on a vertex and needs no
  // VertexBuffer_LocateOffset test.
  const int64_t dst = dv * stride;
  if (dst + n > kMaximumContents) return;
  OverwriteContents(d, s->data.data() + sv * stride, dst, n, stride);
}

// The second column is the argument count, with -1 for the two update functions, which take 3 to 5
// arguments and check that themselves. Both spellings of the colour writer share one handler, so
// its warning says vertex_colour for either.
constexpr BuiltinStandInRow kRows[] = {
    {"vertex_create_buffer", 0, F_VertexCreateBuffer},
    {"vertex_create_buffer_ext", 1, F_VertexCreateBufferExt},
    {"vertex_delete_buffer", 1, F_VertexDeleteBuffer},
    {"vertex_begin", 2, F_VertexBegin},
    {"vertex_end", 1, F_VertexEnd},
    {"vertex_position", 3, CheckedFloats<kPosition>},
    {"vertex_position_3d", 4, CheckedFloats<kPosition3d>},
    {"vertex_colour", 3, CheckedWord<kColour, ColourWord>},
    {"vertex_color", 3, CheckedWord<kColour, ColourWord>},
    {"vertex_argb", 2, CheckedWord<kArgb, ArgbWord>},
    {"vertex_texcoord", 3, CheckedFloats<kTexcoord>},
    {"vertex_normal", 4, CheckedFloats<kNormal>},
    {"vertex_float1", 2, CheckedFloats<kFloat1>},
    {"vertex_float2", 3, CheckedFloats<kFloat2>},
    {"vertex_float3", 4, CheckedFloats<kFloat3>},
    {"vertex_float4", 5, CheckedFloats<kFloat4>},
    {"vertex_ubyte4", 5, CheckedWord<kUbyte4, Ubyte4Word>},
    {"vertex_submit", 3, F_VertexSubmit},
    {"vertex_freeze", 1, F_VertexFreeze},
    {"vertex_get_number", 1, F_VertexGetNumber},
    {"vertex_get_buffer_size", 1, F_VertexGetBufferSize},
    {"vertex_create_buffer_from_buffer", 2, F_VertexCreateBufferFromBuffer},
    {"vertex_create_buffer_from_buffer_ext", 4, F_VertexCreateBufferFromBufferExt},
    {"vertex_update_buffer_from_buffer", -1, F_VertexUpdateBufferFromBuffer},
    {"vertex_update_buffer_from_vertex", -1, F_VertexUpdateBufferFromVertex},
};

// Pairs a built-in's name with the handler that replaces its checked one.
struct FastRow {
  const char* name;
  BuiltinHandler handler;
};
// Only the writers, submit and freeze have a fast form. The names must be spelled exactly as in
// kRows, because they are matched by text.
const FastRow kFastRows[] = {
    {"vertex_position", FastFloats<kPosition>},
    {"vertex_position_3d", FastFloats<kPosition3d>},
    {"vertex_colour", FastWord<ColourWord>},
    {"vertex_color", FastWord<ColourWord>},
    {"vertex_argb", FastWord<ArgbWord>},
    {"vertex_texcoord", FastFloats<kTexcoord>},
    {"vertex_normal", FastFloats<kNormal>},
    {"vertex_float1", FastFloats<kFloat1>},
    {"vertex_float2", FastFloats<kFloat2>},
    {"vertex_float3", FastFloats<kFloat3>},
    {"vertex_float4", FastFloats<kFloat4>},
    {"vertex_ubyte4", FastWord<Ubyte4Word>},
    {"vertex_submit", F_VertexSubmitFast},
    {"vertex_freeze", F_VertexFreezeFast},
};

}  // namespace

// Stops the build if a row is added or lost without this count being changed too.
static_assert(std::size(kRows) == 25);

// Searches by exact, case-sensitive name, which must not be null.
BuiltinHandler VertexBuffer_FastHandler(const char* name) {
  for (const FastRow& row : kFastRows)
    if (std::strcmp(row.name, name) == 0) return row.handler;
  // Null means the built-in has no fast form, as with vertex_begin and vertex_end.
  return nullptr;
}

// Registers the checked handlers only; the fast ones are handed out by name through
// VertexBuffer_FastHandler.
void VertexBuffer_InitFunctions() { BuiltinStandIn_AddRows<kRows>(); }
