// Clip-mask and text tracks: the two track kinds that draw through the
// stencil buffer.
//
// A clip mask draws its mask track three times around its subject: the
// mask pass raises the stencil by one where the mask leaves pixels with
// alpha above 0 (colour and depth writes off), the subject pass draws where
// the stencil stands one above the depth, and the erase pass lowers what the
// mask pass raised, so the next clip mask finds the stencil as this one did.
//
// A text track clips a wrapped text that overflows its frame: the frame is
// marked in the stencil, the text drawn where it is marked, the mark erased
// and the nine states touched restored from the record taken before the
// first clip.
#include <algorithm>
#include <deque>
#include <memory>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "world/layer_records.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence_draw_internal.h"
#include "layer/sequence_stack.h"
#include "sprite/font_table.h"
#include "sprite/text_draw.h"
#include "sprite/text_layout.h"

namespace {

// Render states used here.
constexpr uint32_t kZWrite = 4, kAlphaTest = 5, kAlphaRef = 10, kAlphaFunc = 11, kColourWrite = 24, kStencilEnable = 25,
                   kStencilPass = 28, kStencilFunc = 29, kStencilRef = 30;
// Stencil operations and comparisons.
constexpr uint32_t kKeep = 1, kZero = 2, kReplace = 3, kIncrement = 7, kDecrement = 8;
constexpr uint32_t kEqual = 3, kLessEqual = 4, kGreater = 5;
constexpr int32_t kTriangleStrip = 5;

RenderStateManager& States() { return RenderStates(); }
void Set(uint32_t state, uint32_t value) { States().SetRenderState(state, value); }

// ---- Clip masks -------------------------------------------------------------------------

int32_t s_clipDepth = 0;

// One step deeper for a pass; back on leaving by any path.
class ClipDepthStep {
 public:
  ClipDepthStep() { ++s_clipDepth; }
  ~ClipDepthStep() { --s_clipDepth; }
  ClipDepthStep(const ClipDepthStep&) = delete;
  ClipDepthStep& operator=(const ClipDepthStep&) = delete;
};

// The render states pushed by the outermost clip mask, popped when its
// drawing ends, also when it ends early.
class OutermostStates {
 public:
  OutermostStates() : pushed_(s_clipDepth == 0) {
    if (pushed_) States().PushStates();
  }
  ~OutermostStates() {
    if (pushed_) States().PopStates(false);
  }
  OutermostStates(const OutermostStates&) = delete;
  OutermostStates& operator=(const OutermostStates&) = delete;

 private:
  bool pushed_;
};

// The mask or subject track's children with its node's children.
void DrawPart(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element, SequenceTrack* part,
              SequenceEvalNode* node, float head, float previous_head, float direction, Sequence* sequence) {
  SequenceStackEntry entry(part);
  Sequence_DrawTrackList(rect, layer, element, node != nullptr ? node->firstChild : nullptr, head, previous_head,
                         direction, part->lastChild, sequence);
}

void MaskStates() {
  Set(kAlphaTest, 1);
  Set(kAlphaRef, 0);
  Set(kAlphaFunc, kGreater);
}

// ---- Text clip states ----------------------------------------------------------------------

constexpr uint32_t kNotSet = 0xCAFEBABEu;

// Nine render-state values; kNotSet leaves a state alone.
struct TextClipState {
  uint32_t stencilRef = kNotSet;
  uint32_t stencilEnable = kNotSet;
  uint32_t stencilFunc = kNotSet;
  uint32_t stencilPass = kNotSet;
  uint32_t colourWriteMask = kNotSet;
  uint32_t zWrite = kNotSet;
  uint32_t alphaTest = kNotSet;
  uint32_t alphaRef = kNotSet;
  uint32_t alphaFunc = kNotSet;

  void Apply() const {
    const uint32_t states[9] = {kStencilRef, kStencilEnable, kStencilFunc, kStencilPass, kColourWrite,
                                kZWrite,     kAlphaTest,     kAlphaRef,    kAlphaFunc};
    const uint32_t values[9] = {stencilRef, stencilEnable, stencilFunc, stencilPass, colourWriteMask,
                                zWrite,     alphaTest,     alphaRef,    alphaFunc};
    for (int32_t i = 0; i < 9; ++i) {
      if (values[i] != kNotSet) Set(states[i], values[i]);
    }
  }
  static TextClipState Current() {
    const RenderStateManager& m = States();
    TextClipState s;
    s.stencilRef = m.GetRenderState(kStencilRef);
    s.stencilEnable = m.GetRenderState(kStencilEnable);
    s.stencilFunc = m.GetRenderState(kStencilFunc);
    s.stencilPass = m.GetRenderState(kStencilPass);
    s.colourWriteMask = m.GetRenderState(kColourWrite);
    s.zWrite = m.GetRenderState(kZWrite);
    s.alphaTest = m.GetRenderState(kAlphaTest);
    s.alphaRef = m.GetRenderState(kAlphaRef);
    s.alphaFunc = m.GetRenderState(kAlphaFunc);
    return s;
  }
};

struct TextClipStates {
  std::unique_ptr<TextClipState> base;  // the states before the first clip (made on first use)
  std::deque<TextClipState> list;       // appended at the back, removed from the front
};
TextClipStates s_text;

// A white untextured quad over (0, 0)..(w, h) at the draw depth; flushed.
void FrameQuad(float w, float h) {
  const float z = Graphics::DrawDepth();
  auto* v = reinterpret_cast<Vertex16*>(Graphics::AllocVerts(kTriangleStrip, nullptr, 16, 4));
  if (v != nullptr) {
    v[0] = {0, 0, z, 0xFFFFFFFFu};
    v[1] = {w, 0, z, 0xFFFFFFFFu};
    v[2] = {0, h, z, 0xFFFFFFFFu};
    v[3] = {w, h, z, 0xFFFFFFFFu};
  }
  Graphics::Flush();
}

// The text's clip to its frame, from the mark to the erase; the erase and
// the restore also run when the text's drawing ends early.
class TextClip {
 public:
  TextClip(float w, float h) : w_(w), h_(h) {
    if (s_text.list.empty()) {
      if (s_text.base == nullptr) s_text.base = std::make_unique<TextClipState>();
      *s_text.base = TextClipState::Current();
      Set(kStencilEnable, 1);
    }
    const TextClipState& base = *s_text.base;
    TextClipState mark;
    mark.stencilRef = static_cast<uint32_t>(s_text.list.size()) + 1;
    mark.stencilFunc = kGreater;
    mark.stencilPass = kReplace;
    mark.colourWriteMask = 0;
    mark.zWrite = 0;
    mark.Apply();
    s_text.list.push_back(mark);
    if (base.alphaTest == 0) MaskStates();
    FrameQuad(w_, h_);
    // The text where the frame is marked.
    const bool outermost = s_text.list.size() < 2;
    Set(kStencilPass, kIncrement);
    Set(kStencilFunc, outermost ? kLessEqual : kEqual);
    Set(kColourWrite, outermost ? base.colourWriteMask : 0);
    Set(kZWrite, outermost ? base.zWrite : 0);
    if (base.alphaTest == 0) {
      Set(kAlphaTest, 0);
      Set(kAlphaRef, base.alphaRef);
      Set(kAlphaFunc, base.alphaFunc);
    }
  }
  ~TextClip() {
    const TextClipState& base = *s_text.base;
    if (base.alphaTest == 0) MaskStates();
    // The outermost clip zeroes every value inside the frame, the ones the
    // text raised above the mark included, so the stencil is left as found.
    Set(kStencilPass, kZero);
    Set(kStencilFunc, s_text.list.size() < 2 ? kLessEqual : kEqual);
    Set(kColourWrite, 0);
    Set(kZWrite, 0);
    FrameQuad(w_, h_);
    const TextClipState front = s_text.list.front();
    s_text.list.pop_front();
    front.Apply();
    if (s_text.list.empty()) base.Apply();
  }
  TextClip(const TextClip&) = delete;
  TextClip& operator=(const TextClip&) = delete;

 private:
  float w_, h_;
};

// The font, draw colour and draw alpha as they were; back on leaving.
class TextDrawState {
 public:
  TextDrawState() : font_(Font_GetCurrent()), colour_(GR_Draw_GetColour()), alpha_(GR_Draw_GetAlpha()) {}
  ~TextDrawState() {
    Font_SetCurrent(font_);
    GR_Draw_SetAlpha(alpha_);
    GR_Draw_SetColour(colour_);
  }
  TextDrawState(const TextDrawState&) = delete;
  TextDrawState& operator=(const TextDrawState&) = delete;

 private:
  int32_t font_;
  uint32_t colour_;
  float alpha_;
};

}  // namespace

int32_t Sequence_ClipMaskDepth() { return s_clipDepth; }
int32_t Sequence_TextClipCount() { return static_cast<int32_t>(s_text.list.size()); }

void SequenceDraw_Reset() {
  s_clipDepth = 0;
  s_text = TextClipStates{};
}

void Sequence_DrawClipMaskTrack(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element,
                                SequenceEvalNode* node, SequenceTrack* track, float head, float previous_head,
                                float direction, Sequence* sequence) {
  if (track == nullptr || sequence == nullptr) return;
  // The first mask and the first subject among the children, with the nodes
  // the walk gives them.
  SequenceTrack* mask = nullptr;
  SequenceTrack* subject = nullptr;
  SequenceEvalNode* mask_node = nullptr;
  SequenceEvalNode* subject_node = nullptr;
  SequenceEvalNode* child_node = node != nullptr ? node->firstChild : nullptr;
  for (SequenceTrack* child = track->lastChild; child != nullptr; child = child->prev) {
    if (!sequence_draw::TakesNode(child)) continue;
    SequenceEvalNode* own = child_node;
    if (child_node != nullptr) child_node = child_node->next;
    if (child->type == eSTT_ClipMask_Mask && mask == nullptr) {
      mask = child;
      mask_node = own;
    } else if (child->type == eSTT_ClipMask_Subject && subject == nullptr) {
      subject = child;
      subject_node = own;
    }
  }
  if (mask == nullptr || subject == nullptr) return;

  const OutermostStates states;
  // Mask: raise the stencil from the depth where the mask leaves alpha.
  MaskStates();
  Set(kStencilEnable, 1);
  Set(kStencilFunc, kEqual);
  Set(kColourWrite, 0);
  Set(kZWrite, 0);
  Set(kStencilRef, static_cast<uint32_t>(s_clipDepth));
  Set(kStencilPass, kIncrement);
  {
    const ClipDepthStep step;
    DrawPart(rect, layer, element, mask, mask_node, head, previous_head, direction, sequence);
  }
  if (s_clipDepth == 0) {
    RenderStateManager& m = States();
    for (uint32_t state : {kColourWrite, kZWrite, kAlphaTest, kAlphaRef, kAlphaFunc})
      Set(state, m.PeekPrevState(state));
  }
  // Subject: where the mask raised the stencil.
  Set(kStencilRef, static_cast<uint32_t>(s_clipDepth) + 1);
  Set(kStencilPass, kKeep);
  DrawPart(rect, layer, element, subject, subject_node, head, previous_head, direction, sequence);
  // Erase: the mask again, lowering what it raised.
  Set(kStencilPass, kDecrement);
  Set(kColourWrite, 0);
  Set(kZWrite, 0);
  MaskStates();
  {
    const ClipDepthStep step;
    DrawPart(rect, layer, element, mask, mask_node, head, previous_head, direction, sequence);
  }
}

void Sequence_DrawTextTrack(const CullRect&, CLayer*, CLayerSequenceElement* element, SequenceEvalNode* node,
                            SequenceTrack* track, float head, float, float, Sequence* sequence) {
  if (node == nullptr || track == nullptr || sequence == nullptr) return;
  const SequenceTextKeyframeData* data = TextKeyframe_FirstChannel(sequence_draw::ActiveKeyframe(track, head, sequence));
  if (data == nullptr || data->text.empty()) return;

  const TextDrawState saved;
  float alpha = 1.0f;
  const uint32_t colour = Sequence_ElementColour(element, node, &alpha);
  Font_SetCurrent(data->fontIndex);
  GR_Draw_SetAlpha(alpha);  // the draw alpha byte: (int)(alpha x 255)
  GR_Draw_SetColour(colour | (static_cast<uint32_t>(alpha * 255.0f) << 24));

  const bool has_width = (node->flags & kEvalNode_FrameSizeX) != 0;
  const bool has_height = (node->flags & kEvalNode_FrameSizeY) != 0;
  const int32_t frame_w = has_width ? sequence_draw::TruncToInt(node->frameSizeX) : -1;
  const int32_t frame_h = has_height ? sequence_draw::TruncToInt(node->frameSizeY) : -1;
  const float char_spacing = (node->flags & kEvalNode_CharacterSpacing) != 0 ? node->characterSpacing : 0.0f;
  const float line_spacing = (node->flags & kEvalNode_LineSpacing) != 0 ? node->lineSpacing : 0.0f;
  const float paragraph_spacing = (node->flags & kEvalNode_ParagraphSpacing) != 0 ? node->paragraphSpacing : 0.0f;
  TextLineList lines;
  float width = 0.0f, height = 0.0f;
  Text_LayoutBox(data->text.c_str(), &lines, frame_w, frame_h, data->alignment, data->wrap, char_spacing, line_spacing,
                 paragraph_spacing, &width, &height);

  // Only a text with a frame on both axes has a frame to be clipped to.
  const bool clip = data->wrap && frame_w >= 0 && frame_h >= 0 &&
                    (width > static_cast<float>(frame_w) + 2.0f || height > static_cast<float>(frame_h) + 2.0f);
  std::unique_ptr<TextClip> clipping;
  if (clip) {
    clipping = std::make_unique<TextClip>(static_cast<float>(frame_w) + 1.0f, static_cast<float>(frame_h) + 1.0f);
  }
  Text_DrawLayout(0.0f, 0.0f, &lines, char_spacing, node->textEffects);
}
