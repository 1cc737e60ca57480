// The property table of evaluated nodes: transform, colours, audio values,
// image speed and index, the per-kind values, text metrics and text
// effects, and the links to the track, the parent and the child nodes.
#include <cmath>
#include <iterator>
#include <vector>

#include "sequence/sequence_evaluate.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_struct_access.h"
#include "sequence/sequence_structs.h"

using namespace seq_access;

namespace {

constexpr int32_t kNode = kObjectKind_SequenceEvalNode;
// The shift is done in 64 bits because the property table uses parameter numbers up to 33, which a
// 32-bit mask could not hold.
constexpr uint64_t Bit(int32_t k) { return uint64_t{1} << k; }

// A node without a track reports kind 0, so the track pointer is tested here once and the
// accessors below can compare kinds without a null check of their own.
int32_t KindOf(const SequenceEvalNode* n) { return n->track != nullptr ? n->track->type : 0; }
bool IsText(const SequenceEvalNode* n) { return KindOf(n) == eSTT_Text; }

// The effects block is made on the first write. Getters must not call this: they read textEffects
// directly and answer with zeros while it is null, so that reading a property does not allocate.
FontEffects* EffectsFor(SequenceEvalNode* n) {
  if (n->textEffects == nullptr) n->textEffects = new FontEffects();
  return n->textEffects;
}

// ---- Plain values ----------------------------------------------------------------------------

// The field of a node (self, of the node kind).
template <auto M>
double ReadField(CScriptObject* self) {
  // There is no kind check here, and the cast is unchecked: the caller must already know that self
  // is an evaluated node. GetValue makes sure through ScalarGet; the native table states it with
  // kNode.
  return static_cast<SequenceEvalNode*>(self)->*M;
}

// When ScalarGet yields no node, `result` is returned as it came in.
template <auto M>
RValue* GetValue(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* n = ScalarGet<SequenceEvalNode>(self, kNode, argc, args)) RValue_SetReal(result, ReadField<M>(n));
  return result;
}

// A number written to a field of a node (self, of the node kind): `bit` is
// the parameter recorded, `flag` the explicit flag set (0 none); for a
// transform field the matrix is to be rebuilt from the fields (when next
// read).
template <auto M, int32_t ParamBit, uint8_t Flag, bool Transform>
void StoreField(CScriptObject* self, double value) {
  // As in ReadField, self must already be known to be a node. Values narrow to float, so a script
  // that writes 0.1 reads back the nearest float, about 0.100000001. Flags and mask bits are only
  // ever added here, so writing posx and then scalex leaves both the position and the scale bits
  // set.
  auto* n = static_cast<SequenceEvalNode*>(self);
  n->*M = static_cast<float>(value);
  n->explicitFlags |= Flag;
  if (Transform) n->matrixStale = true;
  n->setMask |= Bit(ParamBit);
}

// Used for the fields the local matrix is built from. Passing true for Transform is what makes a
// new posx or rotation reach the matrix; a field written through SetStored leaves the matrix as it
// is.
template <auto M, int32_t ParamBit, uint8_t Flag>
RValue* SetTransform(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* n = ScalarSet<SequenceEvalNode>(self, kNode, argc, args)) {
    StoreField<M, ParamBit, Flag, true>(n, Number(args[0]));
  }
  return result;
}

template <auto M, int32_t ParamBit, uint8_t Flag>
RValue* SetStored(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* n = ScalarSet<SequenceEvalNode>(self, kNode, argc, args)) {
    StoreField<M, ParamBit, Flag, false>(n, Number(args[0]));
  }
  return result;
}

// ---- Matrix ----------------------------------------------------------------------------------

RValue* GetMatrix(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // In this and the other getters that take an index, the index arrives in args[0]; in the setters
  // the value takes that place and the index moves to args[1].
  auto* n = Self<SequenceEvalNode>(self, kNode);
  if (n == nullptr || argc < 1) return result;
  if (HasIndex(args[0])) {
    const int32_t i = IndexOf(args[0]);
    if (i < 0 || i > 15) {
      Error_Raise("trying to access index %d from an array with 16 elements", i);
      return result;
    }
    // The read goes through LocalMatrix() and not the `matrix` member, because the member may be
    // out of date after a transform field was written.
    RValue_SetReal(result, n->LocalMatrix().m[i]);
    return result;
  }
  RValue_SetArray(result, Array_Create());
  // Filling from 15 down makes the first store reach the last index, so the other fifteen fall
  // within the range already covered.
  for (int32_t i = 15; i >= 0; --i) {
    RValue element;
    RValue_SetReal(&element, n->LocalMatrix().m[i]);
    Array_SetElement(result, &element, nullptr, i);
  }
  return result;
}
RValue* SetMatrix(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* n = Self<SequenceEvalNode>(self, kNode);
  if (n == nullptr || argc < 1) return result;
  if (HasIndex(args[1])) {
    const int32_t i = IndexOf(args[1]);
    if (i < 0 || i > 15) {
      Error_Raise("Trying to access index %d from an array with 16 elements", i);
      return result;
    }
    // Brought up to date when a field was written since: a matrix written
    // before (whole or by element) is kept.
    if (n->matrixStale) n->RebuildMatrix();
    n->matrix.m[i] = static_cast<float>(Number(args[0]));
  } else {
    // A whole matrix must have exactly 16 elements. They are converted into a temporary first, so
    // a failed conversion returns with the node's matrix, stale mark and mask unchanged.
    const RefArray* a = ArrayOf(args[0]);
    if (a == nullptr || a->pElements == nullptr || a->length != 16) {
      Error_Raise("Invalid array passed to matrix property");
      return result;
    }
    double m[16];
    if (!ArrayNumbers(a, m)) return result;
    for (int32_t i = 0; i < 16; ++i) n->matrix.m[i] = static_cast<float>(m[i]);
    // Clearing the mark keeps the next read from rebuilding the matrix over the one just stored.
    // The posx, rotation and scale fields are not updated to match, so a later write to any
    // transform field marks the matrix stale again and the rebuild from the fields replaces what
    // was stored here.
    n->matrixStale = false;
  }
  // A matrix stands for rotation, position and scale together, so all three are recorded even when
  // a single element was written. The origin bit is left alone.
  n->setMask |= Bit(kSeqParam_Rotation) | Bit(kSeqParam_Position) | Bit(kSeqParam_Scale);
  return result;
}

// ---- Colours (stored red, green, blue, alpha; read alpha first) --------------------------------

template <int32_t Which>
float* ColourOf(SequenceEvalNode* n) {
  // Which is 0 for the multiply colour and anything else for the add colour; the same test picks
  // the error text and the mask bit in SetColour, so the three must stay in step.
  return Which == 0 ? n->colourmultiply : n->colouradd;
}
// Maps a script index to its place in the stored array: script index 0 (alpha) is stored at 3, and
// script index 2 (green) at 1.
constexpr int32_t kStoredAt[4] = {3, 0, 1, 2};  // alpha, red, green, blue

template <int32_t Which>
RValue* GetColour(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* n = Self<SequenceEvalNode>(self, kNode);
  if (n == nullptr || argc < 1) return result;
  const float* c = ColourOf<Which>(n);
  // This is the reading counterpart of kStoredAt: the stored order is turned into alpha, red,
  // green, blue before ReadColour deals with the optional index.
  const double argb[4] = {c[3], c[0], c[1], c[2]};
  ReadColour(result, args[0], argb);
  return result;
}
template <int32_t Which>
RValue* SetColour(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* n = Self<SequenceEvalNode>(self, kNode);
  if (n == nullptr || argc < 1) return result;
  float* c = ColourOf<Which>(n);
  // Three forms are accepted, tried in this order: one component by index, an array of components,
  // and a packed number. The index has to be tested first, because with an index args[0] is a
  // single component and must not be read as a packed colour.
  if (HasIndex(args[1])) {
    const int32_t i = IndexOf(args[1]);
    if (i < 0 || i > 3) {
      Error_Raise("Trying to access index %d from an array with 4 elements", i);
      return result;
    }
    c[kStoredAt[i]] = static_cast<float>(Number(args[0]));
  } else if (ArrayOf(args[0]) != nullptr) {
    const RefArray* a = FourElements(args[0]);
    if (a == nullptr) {
      Error_Raise(Which == 0 ? "Invalid array passed to colorMultiply property" : "Invalid array passed to colorAdd property");
      return result;
    }
    // Converted in full before anything is stored, so an array with a bad element does not leave
    // the colour half changed.
    double argb[4];
    if (!ArrayNumbers(a, argb)) return result;
    for (int32_t i = 0; i < 4; ++i) c[kStoredAt[i]] = static_cast<float>(argb[i]);
  } else {
    // The packed form holds alpha in the top byte, then red, green and blue. For 0x80FF0000 alpha
    // becomes 128 / 255, about 0.502, red becomes 1.0, and green and blue become 0.
    const uint32_t v = PackedColourOf(args[0]);
    c[3] = static_cast<float>((v >> 24) & 0xFFu) / 255.0f;
    c[0] = static_cast<float>((v >> 16) & 0xFFu) / 255.0f;
    c[1] = static_cast<float>((v >> 8) & 0xFFu) / 255.0f;
    c[2] = static_cast<float>(v & 0xFFu) / 255.0f;
  }
  n->setMask |= Bit(Which == 0 ? kSeqParam_BlendMultiply : kSeqParam_BlendAdd);
  return result;
}

// ---- Per-kind values -------------------------------------------------------------------------

template <int32_t Kind, auto M, int32_t Absent>
RValue* GetKindValue(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // A value that belongs to another kind of track reads as Absent and not as whatever the field
  // holds. The table passes -1 for most properties and -4 for instanceID.
  if (auto* n = ScalarGet<SequenceEvalNode>(self, kNode, argc, args))
    RValue_SetReal(result, KindOf(n) == Kind ? static_cast<double>(n->*M) : Absent);
  return result;
}
RValue* GetNestedSequence(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // The node keeps only an index, so the sequence is looked up afresh on each read; a node of
  // another kind passes null.
  if (auto* n = ScalarGet<SequenceEvalNode>(self, kNode, argc, args))
    SetStructOrMinusOne(result, KindOf(n) == eSTT_Sequence ? Sequence_Get(n->sequenceIndex) : nullptr);
  return result;
}

// On a node that is not text the write is dropped without an error, and no mask bit is set. Both
// frame sizes share one parameter bit, so writing either marks the pair.
template <auto M, int32_t ParamBit>
RValue* SetTextValue(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* n = ScalarSet<SequenceEvalNode>(self, kNode, argc, args);
  if (n == nullptr || !IsText(n)) return result;
  n->*M = static_cast<float>(Number(args[0]));
  n->setMask |= Bit(ParamBit);
  return result;
}

// ---- Text effects ----------------------------------------------------------------------------

template <auto M>
RValue* GetEffect(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Nodes of other kinds, and text nodes whose effects were never written, read as 0.0. This
  // differs from the text metrics, which read as -1 on other kinds.
  auto* n = ScalarGet<SequenceEvalNode>(self, kNode, argc, args);
  if (n == nullptr) return result;
  RValue_SetReal(result, IsText(n) && n->textEffects != nullptr ? static_cast<double>(n->textEffects->*M) : 0.0);
  return result;
}
template <auto M, int32_t ParamBit>
RValue* SetEffect(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* n = ScalarSet<SequenceEvalNode>(self, kNode, argc, args);
  if (n == nullptr || !IsText(n)) return result;
  // The kind test above must come first, so that only text nodes are given an effects block.
  EffectsFor(n)->*M = static_cast<float>(Number(args[0]));
  n->setMask |= Bit(ParamBit);
  return result;
}
// Switches are stored as truth values, and unlike SetEffect this records nothing in setMask.
template <auto M>
RValue* SetEffectFlag(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* n = ScalarSet<SequenceEvalNode>(self, kNode, argc, args);
  if (n == nullptr || !IsText(n)) return result;
  EffectsFor(n)->*M = RValue_ToBool(args[0]);
  return result;
}

// Text colours: a packed colour (red in the low byte) and a float alpha.
template <auto Packed, auto Alpha>
RValue* GetTextColour(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* n = Self<SequenceEvalNode>(self, kNode);
  if (n == nullptr || argc < 1) return result;
  // Without an effects block the answer is zero in the shape that was asked for: a plain 0.0 when
  // an index is given, otherwise whatever ReadColour makes of four zeros.
  if (!IsText(n) || n->textEffects == nullptr) {
    if (HasIndex(args[0])) {
      RValue_SetReal(result, 0.0);
      return result;
    }
    const double zeros[4] = {0, 0, 0, 0};
    ReadColour(result, args[0], zeros);
    return result;
  }
  // Red sits in the low byte here, the reverse of the packed numbers scripts pass in. A stored
  // 0x0000FF with alpha 1 gives the components 1, 1, 0, 0 in the order alpha, red, green, blue.
  const uint32_t p = n->textEffects->*Packed;
  const double argb[4] = {n->textEffects->*Alpha, static_cast<float>(p & 0xFFu) / 255.0f,
                          static_cast<float>((p >> 8) & 0xFFu) / 255.0f, static_cast<float>((p >> 16) & 0xFFu) / 255.0f};
  ReadColour(result, args[0], argb);
  return result;
}
// Turns a 0 to 1 component into a byte by truncation: 0.5 gives 127.5 and so 127. Values outside
// that range wrap and are not clamped: 2.0 gives 510, whose low byte is 254. NaN and numbers too
// large for an int32 return 0 before the cast, since converting them would be undefined in C++.
uint32_t ByteOfNumber(double number) {
  const double d = number * 255.0;
  if (!(d == d) || d >= 2147483648.0 || d <= -2147483649.0) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(d)) & 0xFFu;
}
uint32_t ByteOf(const RValue* v) { return ByteOfNumber(Number(v)); }
template <auto Packed, auto Alpha, int32_t ParamBit>
RValue* SetTextColour(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* n = Self<SequenceEvalNode>(self, kNode);
  if (n == nullptr || argc < 1 || !IsText(n)) return result;
  FontEffects* fx = EffectsFor(n);
  // Both are references into the effects block, so the assignments below change the node directly.
  uint32_t& packed = fx->*Packed;
  float& alpha = fx->*Alpha;
  if (HasIndex(args[1])) {
    const int32_t i = IndexOf(args[1]);
    if (i < 0 || i > 3) {
      Error_Raise("Trying to access index %d from an array with 4 elements", i);
      return result;
    }
    if (i == 0) {
      alpha = static_cast<float>(Number(args[0]));
    } else {
      // Indices 1, 2 and 3 give shifts 0, 8 and 16. Only the chosen byte is cleared and replaced:
      // with 0x0000FF stored, writing 1.0 at index 2 gives 0x00FFFF, which keeps red and adds full
      // green.
      const int32_t shift = 8 * (i - 1);
      packed = (packed & ~(0xFFu << shift)) | (ByteOf(args[0]) << shift);
    }
  } else if (ArrayOf(args[0]) != nullptr) {
    const RefArray* a = FourElements(args[0]);
    if (a == nullptr) {
      Error_Raise("Invalid array passed to text colour property");
      return result;
    }
    // Alpha stays a float and keeps its value as given, while the three colour components are cut
    // to bytes. A failed conversion leaves both as they were.
    double argb[4];
    if (!ArrayNumbers(a, argb)) return result;
    alpha = static_cast<float>(argb[0]);
    packed = ByteOfNumber(argb[1]) | ByteOfNumber(argb[2]) << 8 | ByteOfNumber(argb[3]) << 16;
  } else {
    // Red and blue trade places on the way in, and green stays where it is. For 0x80FF8000 alpha
    // becomes 128 / 255, red 0xFF moves to the low byte, green stays as 0x8000 and blue is 0, so
    // 0x0080FF is stored.
    const uint32_t v = PackedColourOf(args[0]);
    alpha = static_cast<float>((v >> 24) & 0xFFu) / 255.0f;
    packed = ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16);
  }
  n->setMask |= Bit(ParamBit);
  return result;
}

// ---- Links -----------------------------------------------------------------------------------

RValue* GetTrack(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // The node holds its track as const, but the script value needs a mutable object, hence the
  // cast.
  if (auto* n = ScalarGet<SequenceEvalNode>(self, kNode, argc, args))
    SetStructOrMinusOne(result, const_cast<SequenceTrack*>(n->track));
  return result;
}
RValue* GetParent(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* n = ScalarGet<SequenceEvalNode>(self, kNode, argc, args)) SetStructOrMinusOne(result, n->parent);
  return result;
}
RValue* GetChildren(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* n = Self<SequenceEvalNode>(self, kNode);
  if (n == nullptr || argc < 1) return result;
  std::vector<SequenceEvalNode*> nodes;
  // The children are copied into a list in sibling order first, so the script gets the links as
  // they were at the time of the read. A node without children passes an empty list.
  for (SequenceEvalNode* c = n->firstChild; c != nullptr; c = c->next) nodes.push_back(c);
  ReadObjectList(result, args[0], nodes);
  return result;
}

using N = SequenceEvalNode;
using FX = FontEffects;

// Makes two records for one colour, one for each spelling. Both use the same accessor instances,
// so a value written under one name is read back under the other.
#define SEQ_TEXT_COLOUR(a, b, packed, alpha, bit)                                                            \
  {a, GetTextColour<&FX::packed, &FX::alpha>, SetTextColour<&FX::packed, &FX::alpha, bit>},                  \
  {                                                                                                          \
    b, GetTextColour<&FX::packed, &FX::alpha>, SetTextColour<&FX::packed, &FX::alpha, bit>                   \
  }

// A record with nullptr as its third entry has no setter: the per-kind indices, the nested
// sequence and the links. The last template argument of the origin and image setters is a distinct
// bit (1, 2, 4 or 8), so explicitFlags can tell the four apart. Properties stored as a pair, such
// as posx and posy or the two shadow offsets, share one parameter bit.
const ClassPropertyRecord kNodeProperties[] = {
    {"posx", GetValue<&N::posx>, SetTransform<&N::posx, kSeqParam_Position, 0>},
    {"posy", GetValue<&N::posy>, SetTransform<&N::posy, kSeqParam_Position, 0>},
    {"rotation", GetValue<&N::rotation>, SetTransform<&N::rotation, kSeqParam_Rotation, 0>},
    {"scalex", GetValue<&N::scalex>, SetTransform<&N::scalex, kSeqParam_Scale, 0>},
    {"scaley", GetValue<&N::scaley>, SetTransform<&N::scaley, kSeqParam_Scale, 0>},
    {"xorigin", GetValue<&N::xorigin>, SetTransform<&N::xorigin, kSeqParam_Origin, 1>},
    {"yorigin", GetValue<&N::yorigin>, SetTransform<&N::yorigin, kSeqParam_Origin, 2>},
    {"gain", GetValue<&N::gain>, SetStored<&N::gain, kSeqParam_Gain, 0>},
    {"pitch", GetValue<&N::pitch>, SetStored<&N::pitch, kSeqParam_Pitch, 0>},
    {"falloff", GetValue<&N::falloff>, SetStored<&N::falloff, kSeqParam_Falloff, 0>},
    {"imageindex", GetValue<&N::imageindex>, SetStored<&N::imageindex, kSeqParam_ImageIndex, 8>},
    {"imagespeed", GetValue<&N::imagespeed>, SetStored<&N::imagespeed, kSeqParam_ImageSpeed, 4>},
    {"matrix", GetMatrix, SetMatrix},
    {"colormultiply", GetColour<0>, SetColour<0>},
    {"colourmultiply", GetColour<0>, SetColour<0>},
    {"coloradd", GetColour<1>, SetColour<1>},
    {"colouradd", GetColour<1>, SetColour<1>},
    {"spriteIndex", GetKindValue<eSTT_Graphic, &N::spriteIndex, -1>, nullptr},
    {"emitterIndex", GetKindValue<eSTT_Audio, &N::emitterIndex, -1>, nullptr},
    {"soundIndex", GetKindValue<eSTT_Audio, &N::soundIndex, -1>, nullptr},
    {"instanceID", GetKindValue<eSTT_Instance, &N::instanceId, -4>, nullptr},
    {"sequenceID", GetKindValue<eSTT_Sequence, &N::sequenceIndex, -1>, nullptr},
    {"sequence", GetNestedSequence, nullptr},
    {"frameSizeX", GetKindValue<eSTT_Text, &N::frameSizeX, -1>, SetTextValue<&N::frameSizeX, kSeqParam_FrameSize>},
    {"frameSizeY", GetKindValue<eSTT_Text, &N::frameSizeY, -1>, SetTextValue<&N::frameSizeY, kSeqParam_FrameSize>},
    {"characterSpacing", GetKindValue<eSTT_Text, &N::characterSpacing, -1>,
     SetTextValue<&N::characterSpacing, kSeqParam_CharacterSpacing>},
    {"lineSpacing", GetKindValue<eSTT_Text, &N::lineSpacing, -1>, SetTextValue<&N::lineSpacing, kSeqParam_LineSpacing>},
    {"paragraphSpacing", GetKindValue<eSTT_Text, &N::paragraphSpacing, -1>,
     SetTextValue<&N::paragraphSpacing, kSeqParam_ParagraphSpacing>},
    {"thickness", GetEffect<&FX::thickness>, SetEffect<&FX::thickness, 24>},
    SEQ_TEXT_COLOUR("coreColor", "coreColour", coreColour, coreAlpha, 25),
    {"glowStart", GetEffect<&FX::glowStart>, SetEffect<&FX::glowStart, 26>},
    {"glowEnd", GetEffect<&FX::glowEnd>, SetEffect<&FX::glowEnd, 27>},
    SEQ_TEXT_COLOUR("glowColor", "glowColour", glowColour, glowAlpha, 28),
    {"outlineDist", GetEffect<&FX::outlineDistance>, SetEffect<&FX::outlineDistance, 29>},
    SEQ_TEXT_COLOUR("outlineColor", "outlineColour", outlineColour, outlineAlpha, 30),
    {"shadowSoftness", GetEffect<&FX::dropShadowSoftness>, SetEffect<&FX::dropShadowSoftness, 31>},
    {"shadowOffsetX", GetEffect<&FX::dropShadowOffsetX>, SetEffect<&FX::dropShadowOffsetX, 32>},
    {"shadowOffsetY", GetEffect<&FX::dropShadowOffsetY>, SetEffect<&FX::dropShadowOffsetY, 32>},
    SEQ_TEXT_COLOUR("shadowColor", "shadowColour", dropShadowColour, dropShadowAlpha, 33),
    {"effectsEnabled", GetEffect<&FX::effectsEnabled>, SetEffectFlag<&FX::effectsEnabled>},
    {"glowEnabled", GetEffect<&FX::glowEnable>, SetEffectFlag<&FX::glowEnable>},
    {"outlineEnabled", GetEffect<&FX::outlineEnable>, SetEffectFlag<&FX::outlineEnable>},
    {"dropShadowEnabled", GetEffect<&FX::dropShadowEnable>, SetEffectFlag<&FX::dropShadowEnable>},
    {"track", GetTrack, nullptr},
    {"parent", GetParent, nullptr},
    {"activeTracks", GetChildren, nullptr},
};
#undef SEQ_TEXT_COLOUR

// The number fields' native forms (the member instructions read and store
// them without the routines).
#define SEQ_NODE_NATIVE(field, setter, bit, flag, transform)                                      \
  {                                                                                                \
    GetValue<&N::field>, setter<&N::field, bit, flag>, kNode, ReadField<&N::field>,                \
        StoreField<&N::field, bit, flag, transform>                                                \
  }
// Each row repeats the bit and flag of the matching record in kNodeProperties. They are template
// arguments, so a differing value would name another setter function than the one in the table and
// make the native store record something else. Only fields that need no index and no track kind
// test are listed, because ReadField and StoreField check neither.
const ClassPropertyNative kNodeNatives[] = {
    SEQ_NODE_NATIVE(posx, SetTransform, kSeqParam_Position, 0, true),
    SEQ_NODE_NATIVE(posy, SetTransform, kSeqParam_Position, 0, true),
    SEQ_NODE_NATIVE(rotation, SetTransform, kSeqParam_Rotation, 0, true),
    SEQ_NODE_NATIVE(scalex, SetTransform, kSeqParam_Scale, 0, true),
    SEQ_NODE_NATIVE(scaley, SetTransform, kSeqParam_Scale, 0, true),
    SEQ_NODE_NATIVE(xorigin, SetTransform, kSeqParam_Origin, 1, true),
    SEQ_NODE_NATIVE(yorigin, SetTransform, kSeqParam_Origin, 2, true),
    SEQ_NODE_NATIVE(gain, SetStored, kSeqParam_Gain, 0, false),
    SEQ_NODE_NATIVE(pitch, SetStored, kSeqParam_Pitch, 0, false),
    SEQ_NODE_NATIVE(falloff, SetStored, kSeqParam_Falloff, 0, false),
    SEQ_NODE_NATIVE(imageindex, SetStored, kSeqParam_ImageIndex, 8, false),
    SEQ_NODE_NATIVE(imagespeed, SetStored, kSeqParam_ImageSpeed, 4, false),
};
#undef SEQ_NODE_NATIVE

}  // namespace

const ClassPropertyRecord* SequenceStructs_EvalNodeProperties(int32_t* count) {
  // The initialiser of a function-local static runs once, so the natives are entered on the first
  // call, before the table is handed out, and are not entered again on later calls.
  static const bool natives_entered = [] {
    ClassBinding_AddNatives(kNodeNatives, static_cast<int32_t>(std::size(kNodeNatives)));
    return true;
  }();
  (void)natives_entered;
  *count = static_cast<int32_t>(sizeof(kNodeProperties) / sizeof(kNodeProperties[0]));
  // The table has static storage: the caller may keep the pointer and must not free it.
  return kNodeProperties;
}
