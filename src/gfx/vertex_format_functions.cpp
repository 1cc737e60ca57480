// Registrar and handlers of the vertex format built-ins (12 rows, in
// registration order).
#include <iterator>

#include "gfx/graphics.h"
#include "gfx/vertex_buffers.h"
#include "gfx/vertex_formats.h"
#include "value/arg_getters.h"
#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "value/error.h"
#include "value/gc_write_target.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace {

// The add built-ins all end here. The result is set to -1 and stays -1 even when the element is
// added, since a script only gets something to hold from vertex_format_end. The checks repeat the
// refusals of VertexFormat_AddElement so that the script sees an error under the built-in's own
// name; the return value below is therefore not looked at.
void AddNamed(RValue* result, const char* name, int32_t type, int32_t usage) {
  RValue_SetReal(result, -1.0);
  if (!VertexFormat_Building()) {
    Error_Raise("%s(): haven't started a new format.", name);
    return;
  }
  // This test has to come second: the next bit is 0 after the 32nd element, but also when no
  // format is open, and the message would then name the wrong cause.
  if (VertexFormat_NextBit() == 0) {
    Error_Raise("%s(): Too many elements", name);
    return;
  }
  VertexFormat_AddElement(type, usage);
}

void F_VertexFormatBegin(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  RValue_SetReal(result, -1.0);
  if (argc != 0) {
    Error_Raise("vertex_format_begin(): Illegal argument count");
    return;
  }
  // A refusal leaves the open format and its elements as they were, so the script can go on adding
  // to it and end it.
  if (!VertexFormat_Begin()) Error_Raise("vertex_format_begin(): Can't start a new format, still creating another one.");
}

// The handlers from here to the texture coordinate one differ only in the type and usage they pass
// on: two floats (8 bytes) as usage 1 here, three floats (12 bytes) with the same usage in the 3d
// one.
void F_VertexFormatAddPosition(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  AddNamed(result, "vertex_format_add_position", 2, 1);
}
void F_VertexFormatAddPosition3d(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  AddNamed(result, "vertex_format_add_position_3d", 3, 1);
}
void F_VertexFormatAddColour(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  AddNamed(result, "vertex_format_add_colour", 5, 2);
}
void F_VertexFormatAddNormal(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  AddNamed(result, "vertex_format_add_normal", 3, 3);
}
void F_VertexFormatAddTexcoord(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  AddNamed(result, "vertex_format_add_textcoord", 2, 4);
}

// The named siblings' builder checks are applied here too (with this
// built-in's name): an element outside a format, or past the 32nd, is
// refused rather than written into nothing.
void F_VertexFormatAddCustom(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t type = ZZGetInt32(args, 0);
  int32_t usage = ZZGetInt32(args, 1);
  // A type outside this range has size 0, so its element would take no room in the vertex and
  // share its offset with the next one.
  if (type < 1 || type > 6) {
    Error_Raise("vertex_format_add_custom(): illegal types");
    return;
  }
  if (usage < 1 || usage > 14) {
    Error_Raise("vertex_format_add_custom(): illegal usage");
    return;
  }
  // Usages 5 and 6 are stored as texture coordinates: arguments (4, 5) enter the element as type
  // 4, usage 4, and vertex_format_get_info then reports 4.
  if (usage == 5 || usage == 6) usage = 4;
  AddNamed(result, "vertex_format_add_custom", type, usage);
}

void F_VertexFormatEnd(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, -1.0);
  // Null means only that no format was open; one without elements is committed too, with stride 0.
  VertexFormat* f = VertexFormat_Commit();
  if (f == nullptr) {
    Error_Raise("vertex_format_end(): Can't end format, you haven't started one yet.");
    return;
  }
  RValue_SetRef(result, kRefTagVertexFormat, static_cast<int32_t>(f->code));
}

// Keeps the low 32 bits, the width of a format id. An id that matches nothing is left for
// VertexFormat_Find to answer with null.
uint32_t FormatArg(RValue* args) {
  return static_cast<uint32_t>(static_cast<uint64_t>(ZZGetRef(args, 0, kRefTagVertexFormat, false)));
}

void F_VertexFormatDelete(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const uint32_t id = FormatArg(args);
  Graphics::Flush();  // also for an id with no format
  VertexFormat* format = VertexFormat_Find(id);
  // A buffer whose vertex_begin named the format keeps no pointer to it: the
  // fast writers then write nothing, as for a buffer with no begin.
  if (format != nullptr) {
    // Only the pointer is cleared. The buffer's format ids stay, and since the id counter restarts
    // only in VertexFormat_Reset, a later lookup of such an id normally finds nothing rather than
    // another format.
    for (int32_t i = 0; i < VertexBuffer_TableSize(); ++i) {
      Buffer_Vertex* b = VertexBuffer_Get(i);
      if (b != nullptr && b->building_format == format) b->building_format = nullptr;
    }
  }
  // Comes after the loop, so that no buffer in the table still points at the format when it is
  // freed. Null is accepted and ignored.
  VertexFormat_Delete(format);
}

// A new plain struct in the value (null when none could be made).
void F_VertexFormatGetInfo(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const VertexFormat* f = VertexFormat_Find(FormatArg(args));
  if (f == nullptr) return;
  RefArray* elements = Array_Create();
  if (elements == nullptr || !Array_Resize(elements, static_cast<int32_t>(f->elements.size()))) return;
  for (size_t i = 0; i < f->elements.size(); ++i) {
    const VertexFormatElement& e = f->elements[i];
    RValue* cell = Array_ElementAt(elements, static_cast<int32_t>(i));
    CScriptObject* info = Struct_NewPlain(cell);
    // An element whose struct could not be made is skipped, and the others are still described.
    if (info == nullptr) continue;
    info->SetMemberReal("usage", e.usage);
    info->SetMemberReal("type", e.type);
    info->SetMemberReal("size", VertexFormat_TypeSize(e.type));
    // Offsets are running sums of the sizes: a 3-D position, a colour and a texture coordinate
    // give 0, 12 and 16, with a stride of 24.
    info->SetMemberReal("offset", e.offset);
  }
  CScriptObject* info = Struct_NewPlain(result);
  RValue list;
  RValue_SetArray(&list, elements);
  if (info == nullptr) return;
  info->SetMemberReal("stride", f->stride);
  info->SetMemberReal("num_elements", static_cast<double>(f->elements.size()));
  info->SetMemberValue("elements", &list, 0);
}

// The number in a row is the argument count, matching what the handlers check. Two spellings of a
// name may share one handler.
constexpr BuiltinStandInRow kRows[] = {
    {"vertex_format_begin", 0, F_VertexFormatBegin},
    {"vertex_format_add_position", 0, F_VertexFormatAddPosition},
    {"vertex_format_add_position_3d", 0, F_VertexFormatAddPosition3d},
    {"vertex_format_add_colour", 0, F_VertexFormatAddColour},
    {"vertex_format_add_color", 0, F_VertexFormatAddColour},
    {"vertex_format_add_normal", 0, F_VertexFormatAddNormal},
    {"vertex_format_add_textcoord", 0, F_VertexFormatAddTexcoord},
    {"vertex_format_add_texcoord", 0, F_VertexFormatAddTexcoord},
    {"vertex_format_add_custom", 2, F_VertexFormatAddCustom},
    {"vertex_format_end", 0, F_VertexFormatEnd},
    {"vertex_format_delete", 1, F_VertexFormatDelete},
    {"vertex_format_get_info", 1, F_VertexFormatGetInfo},
};

}  // namespace

static_assert(std::size(kRows) == 12);

void VertexFormat_InitFunctions() { BuiltinStandIn_AddRows<kRows>(); }
