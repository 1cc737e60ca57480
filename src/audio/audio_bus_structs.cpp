// The AudioBus struct, the twelve audio effect struct classes, the main bus
// struct and the bus and effect built-ins.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <mutex>
#include <new>
#include <unordered_map>

#include "al/bus.h"
#include "al/device.h"
#include "al/effect.h"
#include "audio/audio_bus.h"
#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "core/thread.h"
#include "value/arg_getters.h"
#include "value/class_binding.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/object_container.h"
#include "value/object_table.h"
#include "value/property.h"
#include "value/ref_array.h"

namespace {

// ---- Records beside the structs ------------------------------------------------------

// The map is also touched by the collector's release of a struct, which may
// run on its worker thread: a lock of its own guards it.
std::mutex g_mapLock;
// Callers hold g_mapLock around the call and for as long as they use the map or an iterator into
// it. The map is allocated once and never freed, so a struct released late in the program's exit
// still finds it intact.
std::unordered_map<int32_t, AudioBusStruct*, AudioIdHash>& BusMap() {
  static auto* map = [] {
    auto* m = new std::unordered_map<int32_t, AudioBusStruct*, AudioIdHash>(8);
    m->max_load_factor(1.0f);
    return m;
  }();
  return *map;
}
// Kept apart from BusMap, which never gets the main bus. It is atomic because lookups read it
// without g_mapLock while a release on another thread may be clearing it.
std::atomic<AudioBusStruct*> g_mainBus{nullptr};

// Clears only what still points at this very struct: the exchange leaves g_mainBus alone when it
// holds another bus, and the pointer comparison keeps a newer struct registered under the same id.
// A second call for the same bus therefore does nothing, which the destructor relies on after
// Teardown.
void ForgetBus(AudioBusStruct* bus) {
  AudioBusStruct* expected = bus;
  g_mainBus.compare_exchange_strong(expected, nullptr);
  std::lock_guard<std::mutex> hold(g_mapLock);
  auto at = BusMap().find(bus->BusId());
  if (at != BusMap().end() && at->second == bus) BusMap().erase(at);
}

// Engine work a struct's release asks for off the main thread waits here
// for the main thread's next bus or effect call (or audio update).
std::mutex g_laterLock;
std::vector<int32_t> g_busesLater;
std::vector<int32_t> g_effectsLater;

// Swaps the queues into locals under the lock and calls the engine after letting it go, so a
// collector thread queuing another id never waits for engine work. Ids queued during the destroys
// stay for the next drain.
void DrainLater() {
  std::vector<int32_t> buses, effects;
  {
    std::lock_guard<std::mutex> hold(g_laterLock);
    if (g_busesLater.empty() && g_effectsLater.empty()) return;
    buses.swap(g_busesLater);
    effects.swap(g_effectsLater);
  }
  for (int32_t id : buses) Audio_BusDestroy(id);
  for (int32_t id : effects) Audio_EffectDestroy(id);
}

// Called from Teardown, which may run on the collector's thread. The main thread destroys the bus
// at once; another thread only queues the id, and the bus stays alive in the engine until
// DrainLater runs.
void DestroyBusSoon(int32_t id) {
  if (Thread_IsMainThread()) {
    Audio_BusDestroy(id);
    return;
  }
  std::lock_guard<std::mutex> hold(g_laterLock);
  g_busesLater.push_back(id);
}

void DestroyEffectSoon(int32_t id) {
  if (Thread_IsMainThread()) {
    Audio_EffectDestroy(id);
    return;
  }
  std::lock_guard<std::mutex> hold(g_laterLock);
  g_effectsLater.push_back(id);
}

bool Off() { return Audio_NoAudio(); }

// An access without an index, such as bus.effects alone, arrives with ARRAY_INDEX_NONE. The
// effects getter and setter use this to tell the whole list from one slot.
bool Indexed(const RValue* index) { return index->v64 != ARRAY_INDEX_NONE; }

// Makes a new struct known to the collector. The slot comes first because the generation bounds
// are widened with both the generation and the slot. The kind set at the end is what BusOf and
// EffectOf test before they downcast.
void InitCollected(CScriptObject* obj, int32_t kind) {
  const int32_t slot = GC_AllocObjectSlot(obj);
  obj->m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(obj->m_generation, slot);
  obj->m_objectKind = kind;
}

// A real is read directly; other kinds go through RValue_ToReal, which may run script code.
// Setters therefore check Thrown() after this call and before they write.
double NumberOf(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }

// Reading a struct as a number ran its valueOf, which threw to a handler
// outside: a setter then writes nothing.
bool Thrown() { return Exception_HandlerFound(); }

void SetStruct(RValue* out, CScriptObject* obj) {
  if (obj != nullptr) {
    RValue_SetObject(out, obj);
  } else {
    RValue_SetUndefined(out);
  }
}

// A struct value holding no object.
void SetNullStruct(RValue* out) { RValue_SetObject(out, nullptr); }

// ---- AudioBus properties ---------------------------------------------------------------

AudioBusStruct* BusOf(CScriptObject* self) {
  return self != nullptr && self->m_objectKind == kAudioBusObjectKind ? static_cast<AudioBusStruct*>(self)
                                                                      : nullptr;
}

// Parameter 0 of an engine bus is its bypass switch and parameter 1 its gain. The value is read
// from the engine each time, not cached in the struct. Without a bus, with audio off or after a
// failed read the result is false.
RValue* BusGetBypass(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**) {
  AudioBusStruct* bus = BusOf(self);
  double v = 0.0;
  const bool known = bus != nullptr && !Off() && Audio_BusGetParam(bus->BusId(), 0, &v) == 0;
  RValue_SetBool(result, known && v != 0.0);
  return result;
}

RValue* BusSetBypass(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  AudioBusStruct* bus = BusOf(self);
  const bool on = RValue_ToBool(args[0]);
  if (bus != nullptr && !Off()) Audio_BusSetParam(bus->BusId(), 0, on ? 1.0 : 0.0);
  return result;
}

RValue* BusGetGain(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**) {
  AudioBusStruct* bus = BusOf(self);
  double v = 0.0;
  // A nonzero return means the read failed, so v is put back to 0.0 in case the call had already
  // written to it.
  if (bus == nullptr || Off() || Audio_BusGetParam(bus->BusId(), 1, &v) != 0) v = 0.0;
  RValue_SetReal(result, v);
  return result;
}

RValue* BusSetGain(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  AudioBusStruct* bus = BusOf(self);
  const double gain = NumberOf(args[0]);
  // Thrown() is tested after the conversion, so a gain whose valueOf threw leaves the engine's
  // value as it was.
  if (bus != nullptr && !Off() && !Thrown()) Audio_BusSetParam(bus->BusId(), 1, gain);
  return result;
}

constexpr const char* kIndexMessage = "Invalid index %d for array of size %d.";

// The getter takes its index in args[0]; the setter has the value there and the index in args[1].
RValue* BusGetEffects(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  AudioBusStruct* bus = BusOf(self);
  if (bus == nullptr) return result;
  if (!Indexed(args[0])) {
    // Without an index the script gets a newly built array of the eight slots, with undefined for
    // the empty ones. Changing that array does not touch slots_, since only SetEffect stores there
    // and instantiates effects.
    RValue_SetArray(result, Array_Create());
    for (int32_t i = 7; i >= 0; --i) {
      RValue element;
      SetStruct(&element, bus->Slot(i));
      Array_SetElement(result, &element, nullptr, i);
    }
    return result;
  }
  const int64_t i = args[0]->v64;
  // The test is made on the 64-bit index, before narrowing. Index 4294967296 would become 0 as an
  // int32_t and read the first slot; compared here it raises the error like any other index above
  // 7.
  if (i > 7) {
    Error_Raise(kIndexMessage, static_cast<int32_t>(i), 8);
    return result;
  }
  // A negative index raises nothing and reads as undefined; the setter likewise ignores a write to
  // one.
  SetStruct(result, i >= 0 ? bus->Slot(static_cast<int32_t>(i)) : nullptr);
  return result;
}

RValue* BusSetEffects(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  AudioBusStruct* bus = BusOf(self);
  if (bus == nullptr) return result;
  if (!Indexed(args[1])) {
    Error_Raise("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
    return result;
  }
  const int64_t i = args[1]->v64;
  if (i > 7) {
    Error_Raise(kIndexMessage, static_cast<int32_t>(i), 8);
    return result;
  }
  if (i < 0) return result;
  const RValue* value = args[0];
  // Undefined empties the slot. A struct is accepted only when its kind says it is an effect,
  // which is what makes the static_cast below valid; other values raise an error and leave the
  // slot as it was.
  if (RValue_GetKind(value) == VALUE_UNDEFINED) {
    bus->SetEffect(static_cast<int32_t>(i), nullptr);
  } else if (RValue_GetKind(value) == VALUE_OBJECT && value->pObj != nullptr &&
             value->pObj->m_objectKind == kAudioEffectObjectKind) {
    bus->SetEffect(static_cast<int32_t>(i), static_cast<AudioEffectStruct*>(value->pObj));
  } else {
    Error_Raise("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
  }
  return result;
}

const ClassPropertyRecord kBusProperties[] = {
    {"bypass", BusGetBypass, BusSetBypass},
    {"gain", BusGetGain, BusSetGain},
    {"effects", BusGetEffects, BusSetEffects},
};
// Passed by address to BindClass by each AudioBusStruct constructed, so the buses share one
// prototype.
CScriptObject* g_busPrototype = nullptr;

// ---- Effect struct properties ------------------------------------------------------------

const char* const kClassNames[12] = {"BitcrusherEffect", "DelayEffect",   "GainEffect",    "HPF2Effect",
                                     "LPF2Effect",       "Reverb1Effect", "TremoloEffect", "PeakEQEffect",
                                     "HiShelfEffect",    "LoShelfEffect", "EQEffect",      "CompressorEffect"};
// Indexed by effect type and kept in step with kClassNames. The same numbers are used in
// kBandTypes, IsFilterFrequency and the tests for type 10, the EQ, so reordering these tables
// means changing those too.
const char* const kPrototypeNames[12] = {
    "BitcrusherEffectPrototype", "DelayEffectPrototype",   "GainEffectPrototype",    "HPF2EffectPrototype",
    "LPF2EffectPrototype",       "Reverb1EffectPrototype", "TremoloEffectPrototype", "PeakEQEffectPrototype",
    "HiShelfEffectPrototype",    "LoShelfEffectPrototype", "EQEffectPrototype",      "CompressorEffectPrototype"};
// Band order of an EQ. The names serve both as read-only properties of the EQ struct and as the
// members looked up in its init struct.
const char* const kBandNames[8] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
// The effect type behind each band, in kBandNames order: locut is type 3 (HPF2Effect), loshelf 9
// (LoShelfEffect), eq1 to eq4 7 (PeakEQEffect), hishelf 8 (HiShelfEffect) and hicut 4
// (LPF2Effect). None is 10, so building bands never recurses more than one level.
constexpr int32_t kBandTypes[8] = {3, 9, 7, 7, 7, 7, 8, 4};

AudioEffectStruct* EffectOf(CScriptObject* self) {
  return self != nullptr && self->m_objectKind == kAudioEffectObjectKind ? static_cast<AudioEffectStruct*>(self)
                                                                         : nullptr;
}

RValue* EffectGetType(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**) {
  if (AudioEffectStruct* e = EffectOf(self)) RValue_SetInt32(result, e->Type());
  return result;
}

RValue* EffectGetBypass(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**) {
  if (AudioEffectStruct* e = EffectOf(self)) RValue_SetBool(result, e->Param(0) != 0.0);
  return result;
}

// Bypass is parameter 0, held as 0 or 1. SetParam stores it in the struct and passes it to the
// live instances, so it can be set before the effect is on a bus.
RValue* EffectSetBypass(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  AudioEffectStruct* e = EffectOf(self);
  const bool on = RValue_ToBool(args[0]);
  if (e != nullptr) e->SetParam(0, on ? 1.0f : 0.0f);
  return result;
}

// The parameter number is a template argument because the property callbacks have no room to pass
// one. Each parameter thus needs its own instantiation in kParamGetters and kParamSetters.
template <int32_t N>
RValue* EffectGetParam(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**) {
  if (AudioEffectStruct* e = EffectOf(self)) RValue_SetReal(result, e->Param(N));
  return result;
}

template <int32_t N>
RValue* EffectSetParam(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args) {
  AudioEffectStruct* e = EffectOf(self);
  const double v = NumberOf(args[0]);
  if (e != nullptr && !Thrown()) e->SetParam(N, static_cast<float>(v));
  return result;
}

template <int32_t B>
RValue* EffectGetBand(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**) {
  if (AudioEffectStruct* e = EffectOf(self)) SetStruct(result, e->Band(B));
  return result;
}

// Indexed by parameter number. Entry 0 is null because parameter 0 is bypass, which has its own
// accessors. The last index is 6, so an effect type with more than seven parameter rows needs both
// tables extended.
constexpr CompiledRoutine kParamGetters[] = {nullptr,           EffectGetParam<1>, EffectGetParam<2>,
                                             EffectGetParam<3>, EffectGetParam<4>, EffectGetParam<5>,
                                             EffectGetParam<6>};
constexpr CompiledRoutine kParamSetters[] = {nullptr,           EffectSetParam<1>, EffectSetParam<2>,
                                             EffectSetParam<3>, EffectSetParam<4>, EffectSetParam<5>,
                                             EffectSetParam<6>};
constexpr CompiledRoutine kBandGetters[] = {EffectGetBand<0>, EffectGetBand<1>, EffectGetBand<2>,
                                            EffectGetBand<3>, EffectGetBand<4>, EffectGetBand<5>,
                                            EffectGetBand<6>, EffectGetBand<7>};

// Ten records is the EQ's need: type, bypass and eight bands. The other types use at most eight:
// type, bypass and parameters 1 to 6.
struct EffectClass {
  ClassPropertyRecord records[10];
  int32_t count = 0;
  CScriptObject* prototype = nullptr;
};

// Built on first use and never freed, so the record arrays handed to BindClass stay at a fixed
// address. The prototype pointers live here too, one for each effect type.
EffectClass* Classes() {
  static EffectClass* classes = [] {
    auto* c = new EffectClass[12];
    for (int32_t type = 0; type < 12; ++type) {
      EffectClass& k = c[type];
      k.records[k.count++] = {"type", EffectGetType, nullptr};
      k.records[k.count++] = {"bypass", EffectGetBypass, EffectSetBypass};
      if (type == 10) {
        // The EQ exposes bands where other types have parameters. They have no setter: a script
        // changes a band's own properties but can't swap the band struct.
        for (int32_t b = 0; b < 8; ++b) k.records[k.count++] = {kBandNames[b], kBandGetters[b], nullptr};
        continue;
      }
      int32_t rows = 0;
      const AudioEffectParamDesc* desc = AudioEffect_Params(type, &rows);
      // Starts at 1 because row 0, bypass, was already added above.
      for (int32_t n = 1; n < rows; ++n) k.records[k.count++] = {desc[n].name, kParamGetters[n], kParamSetters[n]};
    }
    return c;
  }();
  return classes;
}

// Parameter 1 of these types is limited by the device rate in SetParam, not by the maximum and
// minimum of its table row.
bool IsFilterFrequency(int32_t type, int32_t n) {
  return n == 1 && (type == 3 || type == 4 || type == 7 || type == 8 || type == 9);
}

}  // namespace

// ---- AudioBusStruct ----------------------------------------------------------------------

AudioBusStruct::AudioBusStruct(int32_t busId)
    : CScriptObject(ScriptObject_DefaultSlotCount(), static_cast<int32_t>(VALUE_UNSET)), busId_(busId) {
  InitCollected(this, kAudioBusObjectKind);
  CScriptObject::BindClass(this, &g_busPrototype, "AudioBus", "AudioBusPrototype", kBusProperties,
                           static_cast<int32_t>(std::size(kBusProperties)));
}

// Covers a bus deleted without a Teardown. After a Teardown there is nothing left to find.
AudioBusStruct::~AudioBusStruct() { ForgetBus(this); }

// The base class can't see slots_, so the effects are pushed here; otherwise one held only by a
// bus could be collected while still in use. When the base returns false, nothing more is pushed.
bool AudioBusStruct::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  for (AudioEffectStruct* e : slots_) {
    if (e != nullptr) GC_PushMark(e, false);
  }
  return true;
}

// Reached from ClearWeakRefs as well as ReleaseDeferred, so tornDown_ ensures the engine bus is
// destroyed once. The struct is forgotten first: once its id is given up, a lookup by that id must
// no longer return this struct.
void AudioBusStruct::Teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  ForgetBus(this);
  if (!Off()) DestroyBusSoon(busId_);
}

void AudioBusStruct::ClearWeakRefs() {
  CScriptObject::ClearWeakRefs();
  Teardown();
}

void AudioBusStruct::Release(bool keepMap) {
  ClearWeakRefs();
  FreeVariables(keepMap, nullptr);
  delete this;
}

// Calls Teardown directly, since this path doesn't go through ClearWeakRefs. Off the main thread
// the engine bus is only queued for destruction here.
void AudioBusStruct::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  Teardown();
  FreeVariables(keepMap, list);
  delete this;
}

// Replaces one slot in the struct and in the engine. Each placement gets an engine instance of its
// own, so one effect struct placed on two buses has two instances, both following its parameters.
// With audio off only slots_ changes.
void AudioBusStruct::SetEffect(int32_t i, AudioEffectStruct* effect) {
  if (i < 0 || i > 7) return;
  DrainLater();
  const int32_t old = Off() ? -1 : Audio_BusTakeEffect(busId_, i);
  // The old id has to be removed through the struct still in slots_[i], whose instances_ lists it,
  // so this comes before the slot is overwritten. Assigning the same effect again thus destroys
  // its old instance and makes a new one.
  if (old != -1 && slots_[i] != nullptr) slots_[i]->RemoveInstance(old);
  slots_[i] = effect;
  if (effect == nullptr) return;
  // The reference sits in a plain C++ member, so the collector must be told that this bus now
  // refers to the effect.
  GC_WriteBarrier(this, effect);
  if (Off()) return;
  const int32_t id = effect->Instantiate();
  if (id != -1) Audio_BusSetEffect(busId_, i, id);
}

CScriptObject* AudioBusStruct_Create() {
  if (Off()) return nullptr;
  DrainLater();
  const int32_t id = Audio_BusCreate();
  if (id < 0) return nullptr;
  auto* bus = new (std::nothrow) AudioBusStruct(id);
  if (bus == nullptr) {
    // Without a struct nothing would ever release the engine bus, so it is given back here.
    Audio_BusDestroy(id);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_mapLock);
  BusMap()[id] = bus;
  return bus;
}

// The main bus is checked first because it isn't in BusMap. An id that belongs to neither gives
// null.
AudioBusStruct* AudioBusStruct_FindById(int32_t busId) {
  AudioBusStruct* main = g_mainBus.load();
  if (main != nullptr && main->BusId() == busId) return main;
  std::lock_guard<std::mutex> hold(g_mapLock);
  auto at = BusMap().find(busId);
  return at != BusMap().end() ? at->second : nullptr;
}

CScriptObject* Audio_MainBus() { return Off() ? nullptr : g_mainBus.load(); }

void AudioBus_StartupMainBus() {
  {
    // Ids the last run's releases left behind name nothing of this run's
    // bus manager (its bus ids start again at 0).
    std::lock_guard<std::mutex> hold(g_laterLock);
    g_busesLater.clear();
    g_effectsLater.clear();
  }
  if (Off()) return;
  // The main bus takes id 0 without calling Audio_BusCreate, so the engine must be initialized
  // first; Audio_Startup calls Audio_Init before this.
  auto* bus = new (std::nothrow) AudioBusStruct(0);
  if (bus == nullptr) return;
  g_mainBus.store(bus);
  ObjectContainer_Add(bus);
}

// ---- AudioEffectStruct ---------------------------------------------------------------------

AudioEffectStruct::AudioEffectStruct(int32_t type)
    : CScriptObject(ScriptObject_DefaultSlotCount(), static_cast<int32_t>(VALUE_UNSET)), type_(type) {
  InitCollected(this, kAudioEffectObjectKind);
  // The type indexes the class tables unchecked here; AudioEffectStruct_Create rejects values
  // outside 0 to 11 beforehand.
  EffectClass& k = Classes()[type];
  CScriptObject::BindClass(this, &k.prototype, kClassNames[type], kPrototypeNames[type], k.records, k.count);
  int32_t rows = 0;
  AudioEffect_Params(type, &rows);
  // One value for each parameter row, zero for now. AudioEffectStruct_Create then puts the
  // defaults or the init struct's values through SetParam.
  values_.assign(static_cast<size_t>(rows), 0.0);
}

AudioEffectStruct::~AudioEffectStruct() = default;

bool AudioEffectStruct::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  for (AudioEffectStruct* b : bands_) {
    if (b != nullptr) GC_PushMark(b, false);
  }
  return true;
}

// Destroys the instances this struct lists. The band instances of an EQ are not among them: each
// is in its band struct's own instances_ and goes with that struct's teardown.
void AudioEffectStruct::Teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  for (int32_t id : instances_) DestroyEffectSoon(id);
  instances_.clear();
  eqInstances_.clear();
}

void AudioEffectStruct::ClearWeakRefs() {
  CScriptObject::ClearWeakRefs();
  Teardown();
}

void AudioEffectStruct::Release(bool keepMap) {
  ClearWeakRefs();
  FreeVariables(keepMap, nullptr);
  delete this;
}

void AudioEffectStruct::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  Teardown();
  FreeVariables(keepMap, list);
  delete this;
}

// Limits the value, stores it for later instances and sends it to the existing ones. A parameter
// number outside the type's table is ignored.
void AudioEffectStruct::SetParam(int32_t n, float v) {
  int32_t rows = 0;
  const AudioEffectParamDesc* desc = AudioEffect_Params(type_, &rows);
  if (desc == nullptr || n < 0 || n >= rows) return;
  if (IsFilterFrequency(type_, n)) {
    const float rate = Off() ? 0.0f : static_cast<float>(Audio_GetDeviceFrequency());
    // The limit is half the device rate, at most 20000: a 44100 Hz device allows 20000, a 32000 Hz
    // one 16000. With audio off the rate counts as 0, so whatever is asked for ends up as 10.
    const float limit = std::min(20000.0f, rate * 0.5f);
    if (v > limit) v = limit;
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // becomes 10. The minimum test in the other branch catches NaN the same way.
    if (!(v > 10.0f)) v = 10.0f;
  } else {
    if (v > desc[n].maximum) v = desc[n].maximum;
    if (!(v >= desc[n].minimum)) v = desc[n].minimum;
    // Whole-number parameters are rounded down after the limits are applied, so 3.7 is stored as
    // 3.
    if (desc[n].integer) v = std::floor(v);
  }
  values_[static_cast<size_t>(n)] = static_cast<double>(v);
  for (int32_t id : instances_) Audio_EffectSetParam(id, n, static_cast<double>(v));
}

// Makes one engine effect from the current values and returns its id, or -1 on failure. The caller
// attaches it to a bus or to an EQ and later hands the same id to RemoveInstance.
int32_t AudioEffectStruct::Instantiate() {
  DrainLater();
  const int32_t id = Audio_EffectCreate(type_, values_.data());
  if (id == -1) return -1;
  instances_.push_back(id);
  if (type_ == 10) {
    // Records which band instances belong to this EQ instance. With the EQ on two buses each band
    // struct lists two ids, and only this record tells which one to remove with which EQ. A band
    // that is missing or can't be created stays -1.
    EqInstance record{id, {-1, -1, -1, -1, -1, -1, -1, -1}};
    for (int32_t b = 0; b < 8; ++b) {
      if (bands_[b] == nullptr) continue;
      record.bands[b] = bands_[b]->Instantiate();
      Audio_EffectSetSubEffect(id, b, record.bands[b]);
    }
    eqInstances_.push_back(record);
  }
  return id;
}

// Removes one instance and leaves the struct's others running. An id this struct doesn't list is
// ignored, so nothing is destroyed twice through here.
void AudioEffectStruct::RemoveInstance(int32_t id) {
  auto at = std::find(instances_.begin(), instances_.end(), id);
  if (at == instances_.end()) return;
  instances_.erase(at);
  Audio_EffectDestroy(id);
  // An EQ's bands go with it, out of their structs' lists too.
  auto eq = std::find_if(eqInstances_.begin(), eqInstances_.end(), [id](const EqInstance& r) { return r.eq == id; });
  if (eq == eqInstances_.end()) return;
  // Copied because the erase below invalidates the iterator, while the band ids are still needed
  // in the loop.
  const EqInstance record = *eq;
  eqInstances_.erase(eq);
  for (int32_t b = 0; b < 8; ++b) {
    if (bands_[b] != nullptr && record.bands[b] != -1) bands_[b]->RemoveInstance(record.bands[b]);
  }
}

namespace {

// The init struct's value of a member as a float; false when absent.
bool InitValue(CScriptObject* init, const char* name, float* out) {
  // Leaves *out untouched when the member is absent, so the caller's default stays in place.
  if (init == nullptr || !JS_HasProperty(init, name)) return false;
  RValue v;
  RValue_SetUnset(&v);
  JS_GetProperty(init, &v, name);
  *out = static_cast<float>(NumberOf(&v));
  return true;
}

// Turns decibels into a linear factor: 0 dB gives 1, 20 dB gives 10, 12 dB about 3.98 and -24 dB
// about 0.063.
float DbToLinF(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

}  // namespace

// Builds the struct and its parameter values only; engine instances appear when SetEffect places
// it on a bus. Returns null with audio off, for a type outside 0 to 11 or when memory runs out.
CScriptObject* AudioEffectStruct_Create(int32_t type, CScriptObject* init) {
  if (Off() || type < 0 || type > 11) return nullptr;
  auto* e = new (std::nothrow) AudioEffectStruct(type);
  if (e == nullptr) return nullptr;
  int32_t rows = 0;
  const AudioEffectParamDesc* desc = AudioEffect_Params(type, &rows);
  // Includes row 0. Both defaults and the init struct's values go through SetParam, so they meet
  // the same limits as later script writes.
  for (int32_t n = 0; n < rows; ++n) {
    float v = desc[n].fallback;
    InitValue(init, desc[n].name, &v);
    e->SetParam(n, v);
  }
  if (type != 10) return e;
  // The EQ's bands: a member struct serves as the band's init struct; a
  // band without one gets the table's values.
  const bool given = init != nullptr;
  struct BandDefault {
    float freq;
    double db;  // without an init struct
  };
  const BandDefault defaults[8] = {{10, 0}, {200, 12}, {500, -24}, {1000, 0},
                                   {2000, 0}, {3000, 0}, {5000, 18}, {20000, 0}};
  for (int32_t b = 0; b < 8; ++b) {
    CScriptObject* member = nullptr;
    if (given && JS_HasProperty(init, kBandNames[b])) {
      RValue v;
      RValue_SetUnset(&v);
      JS_GetProperty(init, &v, kBandNames[b]);
      if (RValue_GetKind(&v) == VALUE_OBJECT && v.pObj != nullptr) member = v.pObj;
    }
    auto* band = static_cast<AudioEffectStruct*>(AudioEffectStruct_Create(kBandTypes[b], member));
    // A band that can't be created leaves its slot null, which Instantiate and RemoveInstance
    // skip.
    if (band == nullptr) continue;
    // With no init struct at all the table's decibels apply: loshelf gets 200 Hz and about 3.98.
    // If an init struct was given but lacks loshelf, the band still gets 200 Hz, but 0 dB, a
    // factor of 1. The cut bands, types 3 and 4, have parameter 2 set to 1 instead of a gain in
    // parameter 3.
    if (member == nullptr) {
      band->SetParam(1, defaults[b].freq);
      const int32_t bandType = kBandTypes[b];
      if (bandType == 3 || bandType == 4) {
        band->SetParam(2, 1.0f);
      } else {
        band->SetParam(3, DbToLinF(given ? 0.0 : defaults[b].db));
      }
    }
    e->bands_[b] = band;
    GC_WriteBarrier(e, band);
  }
  return e;
}

// ---- Built-ins -----------------------------------------------------------------------------

namespace {

constexpr const char* kNoEmitter = "Audio emitter with index %d does not exist!\n";

// The AudioBus argument as a struct object (its kind checked by the getter).
AudioBusStruct* BusArgument(RValue* args, int index) {
  // BusOf gives null for a struct of another kind, which the built-ins below test for before using
  // the bus.
  CScriptObject* obj = ZZGetStruct(args, index);
  return BusOf(obj);
}

}  // namespace

void F_AudioBusCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Set first, so a script gets a struct value holding no object whenever no bus can be made.
  SetNullStruct(result);
  if (CScriptObject* bus = AudioBusStruct_Create()) RValue_SetObject(result, bus);
}

void F_AudioEffectCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SetNullStruct(result);
  if (argc < 1) {
    Error_Raise("audio_effect_create requires at least 1 argument");
    return;
  }
  // The init struct is optional; without one the effect gets its default values.
  CScriptObject* init = argc >= 2 ? ZZGetStruct(args, 1) : nullptr;
  const int32_t type = ZZGetInt32Saturated(args, 0);
  // A struct's valueOf that threw to a handler outside stops the call.
  if (Off() || Thrown()) return;
  if (CScriptObject* e = AudioEffectStruct_Create(type, init)) RValue_SetObject(result, e);
}

void F_AudioBusGetEmitters(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  AudioBusStruct* bus = BusArgument(args, 0);
  // The array is made before the checks, so a script can loop over the result even with audio off
  // or without a bus.
  RValue_SetArray(result, Array_Create());
  if (Off() || bus == nullptr) return;
  std::vector<int32_t> indices;
  Audio_BusGetEmitterIndices(bus->BusId(), &indices);
  for (int32_t i = static_cast<int32_t>(indices.size()) - 1; i >= 0; --i) {
    RValue element;
    RValue_SetReal(&element, static_cast<double>(indices[static_cast<size_t>(i)]));
    Array_SetElement(result, &element, nullptr, i);
  }
}

void F_AudioBusClearEmitters(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  AudioBusStruct* bus = BusArgument(args, 0);
  RValue_SetUndefined(result);
  if (Off() || bus == nullptr) return;
  Audio_BusClearEmitters(bus->BusId());
}

void F_AudioEmitterGetBus(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const int32_t e = ZZGetInt32Saturated(args, 0);
  SetNullStruct(result);
  if (Off()) return;
  int32_t busId = 0;
  if (Audio_GetEmitterBus(e, &busId) != 0) {
    Error_Raise(kNoEmitter, e);
    return;
  }
  // If the emitter's bus has no struct, the result stays the null struct set above.
  if (AudioBusStruct* bus = AudioBusStruct_FindById(busId)) RValue_SetObject(result, bus);
}

void F_AudioEmitterBus(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  AudioBusStruct* bus = BusArgument(args, 1);
  const int32_t e = ZZGetInt32Saturated(args, 0);
  RValue_SetUndefined(result);
  // Reading the emitter index may run a struct's valueOf; if that threw, the emitter stays on the
  // bus it had.
  if (Off() || Thrown()) return;
  DrainLater();
  if (bus == nullptr || Audio_SetEmitterBus(e, bus->BusId()) != 0) Error_Raise(kNoEmitter, e);
}

// Audio_Update calls this before its engine update, so queued releases are carried out even if the
// script makes no further bus or effect calls.
void AudioBus_DrainReleases() { DrainLater(); }
