// The context, the error latch and the ALC entry points.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "al/al.h"
#include "al/capture.h"
#include "al/device.h"
#include "core/memory_manager.h"

namespace {

std::atomic<ALCcontext_struct*> g_current{nullptr};
// The latest error code of the whole process, 0 for none. A newer error overwrites one that was
// not read yet.
std::atomic<int32_t> g_latch{0};
std::atomic<int32_t> g_open{0};
// Kept apart from g_current because Audio_CloseDevice clears the current context first and still
// has to find the one to destroy.
ALCcontext_struct* g_openContext = nullptr;

}  // namespace

// Writes the code both to the context and to the latch, and returns the context's previous code.
// Reading the latch with alGetError leaves the context's own copy as it is.
int32_t ALCcontext_struct::SetError(int32_t code) {
  const int32_t previous = error;
  error = code;
  g_latch.store(code);
  return previous;
}

void AL_SetLatch(int32_t code) { g_latch.store(code); }

// Reads and clears in one atomic step, so a code stored by another thread in between cannot be
// wiped unread.
int32_t alGetError() { return g_latch.exchange(0); }

// Takes the code out of the latch even when it prints it, so a second call in a row returns 0
// unless a new error came in.
int32_t Audio_CheckALError(const char* text) {
  const int32_t code = alGetError();
  if (code != 0) {
    if (text != nullptr) {
      std::printf("OpenAL error: %d (%s)\n", code, text);
    } else {
      std::printf("OpenAL error: %d\n", code);
    }
  }
  return code;
}

ALCcontext_struct* alcCreateContext(ALCdevice_struct* device) {
  void* block = MemoryManager_Calloc(1, sizeof(ALCcontext_struct));
  if (block == nullptr) return nullptr;
  // Built in place inside memory from the memory manager, so it must end with an explicit
  // destructor call and MemoryManager::Free, as in alcDestroyContext, and not with delete.
  auto* context = new (block) ALCcontext_struct();
  context->error = 0;
  context->distanceModel = 0;
  for (int i = 0; i < 3; ++i) {
    context->listenerPosition[i] = 0.0f;
    context->listenerVelocity[i] = 0.0f;
    // The listener starts with up (0, 1, 0) and looks along (0, 0, -1).
    context->listenerUp[i] = i == 1 ? 1.0f : 0.0f;
    context->listenerAt[i] = i == 2 ? -1.0f : 0.0f;
  }
  context->listenerGain = 1.0f;
  context->dopplerFactor = 1.0f;
  context->dopplerVelocity = 1.0f;
  context->speedOfSound = 343.3f;
  context->playListenerMask = 1;
  context->sourceHead = context->sourceTail = nullptr;
  context->nextSourceId = 1;
  context->freeSources = nullptr;
  context->bufferHead = context->bufferTail = nullptr;
  context->nextBufferId = 1;
  // Comes last, so the device is attached to a context whose fields are already filled in.
  context->SetDevice(device);
  return context;
}

// Publishes the device first, then looks whether sources are playing and wakes the device if so.
// This is what lets a replacement device carry on with sounds that began under the previous one.
// Null only detaches.
void ALCcontext_struct::SetDevice(ALCdevice_struct* d) {
  device.store(d, std::memory_order_release);
  if (d == nullptr) return;
  bool sounding = false;
  {
    const std::lock_guard<std::mutex> hold(mutex);
    sounding = !playing.empty();
  }
  if (sounding) d->WakeMixing();
}

void alcDestroyContext(ALCcontext_struct* context) {
  if (context == nullptr) return;
  // Another context that is current stays current.
  if (g_current.load() == context) g_current.store(nullptr);
  // The records the context still holds go with it, so none is lost.
  for (ALsource_struct* list : {context->sourceHead, context->freeSources}) {
    while (list != nullptr) {
      // The link is read before its record is deleted; both the live list and the free list are
      // chained through next.
      ALsource_struct* next = list->next;
      delete list;
      list = next;
    }
  }
  while (context->bufferHead != nullptr) {
    ALbuffer_struct* next = context->bufferHead->next;
    AL_FreeBufferRecord(context->bufferHead);
    context->bufferHead = next;
  }
  context->~ALCcontext_struct();
  MemoryManager::Free(context);
}

bool alcMakeContextCurrent(ALCcontext_struct* context) {
  g_current.store(context);
  return true;
}

ALCcontext_struct* alcGetCurrentContext() { return g_current.load(); }

void ZZAL_SetPlayListenerMask(int32_t mask) {
  if (ALCcontext_struct* context = alcGetCurrentContext()) context->playListenerMask.store(mask);
}

// Tries the system device step by step, each step only when those before it succeeded, and
// otherwise returns a null device that has gone through the same steps. The caller therefore gets
// a device that is already started, with mixing asked for before any context owns it.
ALCdevice_struct* alcOpenDevice() {
  // A code some earlier call left in the latch is not this open's failure.
  alGetError();
  // Default-initialised: every member has its initialiser, and the mixer
  // area is cleared once, by the constructor (value-initialising cleared the
  // whole object, about 18 KB, a second time).
  auto* device = new ALCdevice_wasapi;
  bool failed = false;
  // Each step answers for itself; the latch it also wrote is cleared.
  auto check = [&](int32_t status) {
    alGetError();
    if (status != 0) failed = true;
  };
  check(device->OpenPlayback("null"));
  if (!failed) check(device->InitPanning());
  if (!failed) check(device->StartPlayback());
  if (!failed) check(device->StartMixing());
  if (!failed) return device;

  // The destructor stops the mixing and releases the stream, so the failed device is gone before
  // its replacement starts.
  delete device;
  std::printf("Could not initialize audio output device.  Falling back to use dummy output.\n");
  std::fflush(stdout);
  auto* null_device = new ALCdevice_null;
  null_device->OpenPlayback("null");
  null_device->InitPanning();
  null_device->StartPlayback();
  null_device->StartMixing();
  return null_device;
}

// Fails when a device is already open, or when just one of the two pointers is null. Beyond that
// null test the pointers are not used.
bool Audio_OpenDevice(const void* first, const void* second) {
  if (g_open.load() != 0) return false;
  if ((first == nullptr) != (second == nullptr)) return false;
  ALCdevice_struct* device = alcOpenDevice();
  if (device == nullptr) return false;
  ALCcontext_struct* context = alcCreateContext(device);
  if (context != nullptr && alcMakeContextCurrent(context)) {
    g_openContext = context;
    g_open.store(1);
    return true;
  }
  // The context may be null here, which alcDestroyContext accepts.
  alcDestroyContext(context);
  ALCdevice_wasapi::StopAndDestroy(device);
  return false;
}

bool Audio_CloseDevice() {
  if (g_open.load() == 0 || !alcMakeContextCurrent(nullptr)) return false;
  ALCcontext_struct* context = g_openContext;
  // Read now, because the context that holds the pointer is destroyed on the next line.
  ALCdevice_struct* device = context->GetDevice();
  alcDestroyContext(context);
  g_openContext = nullptr;
  if (device != nullptr && device->GetInUse() != 0) return false;
  if (device != nullptr && !ALCdevice_wasapi::StopAndDestroy(device)) return false;
  g_open.store(0);
  return true;
}

// The list of capture names is given only for a null device; asking for the name of a particular
// capture device prints a message and returns null.
const char* alcGetString(ALCdevice_struct* device, int32_t param) {
  switch (param) {
    case ALC_DEVICE_SPECIFIER:
      return device != nullptr ? "ZZOpenAL Device" : nullptr;
    case ALC_CAPTURE_DEVICE_SPECIFIER:
      if (device == nullptr) return Capture_DeviceList();
      std::printf("ZZOpenAl alcGetString currently does not support getting the name of a device\n");
      return nullptr;
    default:
      return nullptr;
  }
}

// The output is left unwritten for any other parameter, a null device or a size below 1, so the
// caller should set it beforehand.
void alcGetIntegerv(ALCdevice_struct* device, int32_t param, int32_t size, int32_t* out) {
  if (param != ALC_CAPTURE_SAMPLES) {
    std::printf("ZZOpenAl alcGetIntegerv currently does not support parameter %d\n", param);
    return;
  }
  if (out != nullptr && size >= 1 && device != nullptr) *out = device->AvailableSamples();
}

ALCdevice_struct* alcCaptureOpenDevice(const char* name, uint32_t, int32_t, int32_t bufferSize) {
  // Found by exact name in the last listing; opened at 16000 Hz whatever
  // was asked.
  bool listed = false;
  // Each step skips a name and its zero byte: with the names A and B the pointer moves by 2 twice
  // and then meets the empty name that ends the list. A null name never enters the loop and counts
  // as not listed.
  for (const char* n = Capture_DeviceList(); name != nullptr && *n != 0; n += std::strlen(n) + 1) {
    listed = listed || std::strcmp(n, name) == 0;
  }
  if (!listed) {
    std::printf("could not find device %s\n", name != nullptr ? name : "");
    return nullptr;
  }
  auto* device = new ALCdevice_capture();
  // A size of 0 or less becomes 32000 samples, which is two seconds at 16000 Hz.
  if (!device->OpenNamed(name, bufferSize > 0 ? bufferSize : 32000)) {
    delete device;
    return nullptr;
  }
  return device;
}

void alcCaptureStart(ALCdevice_struct* device) {
  if (device != nullptr) device->StartCapture();
}

void alcCaptureStop(ALCdevice_struct* device) {
  if (device != nullptr) device->StopCapture();
}

void alcCaptureSamples(ALCdevice_struct* device, void* destination, int32_t samples) {
  if (device != nullptr) device->CaptureSamples(destination, samples);
}

// Capturing is switched off before the device is closed and deleted. A null device also returns
// true.
bool alcCaptureCloseDevice(ALCdevice_struct* device) {
  if (device != nullptr) {
    device->StopCapture();
    device->CloseCapture();
    delete device;
  }
  return true;
}

void alcSuspendContext(int32_t a, int32_t b, int32_t c) {
  ALCcontext_struct* context = alcGetCurrentContext();
  // The base device does nothing here, and neither playback device overrides it.
  if (context != nullptr && context->GetDevice() != nullptr) context->GetDevice()->SuspendProcessing(a, b, c);
}

void alcProcessContext(int32_t a, int32_t b, int32_t c) {
  ALCcontext_struct* context = alcGetCurrentContext();
  if (context != nullptr && context->GetDevice() != nullptr) context->GetDevice()->ResumeProcessing(a, b, c);
}
