// Live capture: the device fills four quarter-second buffers in turn; its callback copies
// each filled one into a locked queue of blocks and posts UM_CAPTURE_DATA, and a refill
// thread hands the emptied buffers back to the device.
#include "audio/capture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "audio/playback.h"
#include "platform/platform.h"
#include "platform/wave_device.h"

namespace vsa {

namespace {

const int kBufferCount = 4;
const uint64_t kMaxBufferBytes = 16u << 20;
const uint32_t kWaitLimitMs = 5000;
const uint32_t kBytesPerFrame = 4;  // the fixed live format: 16-bit stereo

struct CaptureBlock {
  uint8_t* data;  // our own copy of the recorded bytes
  uint32_t size;  // bytes
  CaptureBlock* next;
};

std::atomic<uint32_t> g_waitLimitMs{kWaitLimitMs};

// What the device and the refill thread use. Both get this record as an argument, never
// through State(): a record whose refill thread would not stop, or whose device would not
// close, is abandoned (kept for as long as they may use it) and a fresh one takes over.
struct CaptureDevice {
  WaveDevice* device;
  WaveBuffer buffers[kBufferCount];  // user word: 1 queued at the device, 0 handed back
  uint32_t bufferBytes;              // (sampleRate / 4) * bytes per frame
  std::atomic<CaptureBlockCallback> blockCallback;
  std::atomic<intptr_t> userValue;
  std::atomic<int> running;
  std::atomic<int> refillAlive;
  ThreadHandle refill;
  CaptureDevice* nextAbandoned;      // list link while abandoned
};

struct CaptureState {
  CaptureDevice* dev;         // the current device record
  CaptureDevice* abandoned;   // kept reachable: not a leak to be reported

  Lock lock;  // guards head, tail and the links
  CaptureBlock* head;
  CaptureBlock* tail;
  std::atomic<uint32_t> capturedBytes;  // written by the device thread while recording
  std::atomic<intptr_t> window;
};

CaptureDevice* NewDevice() {
  CaptureDevice* d = new CaptureDevice();
  for (WaveBuffer& b : d->buffers) ClearWaveBuffer(&b);
  d->refill = kInvalidThread;
  return d;
}

CaptureState& State() {
  static CaptureState* state = [] {
    CaptureState* s = new CaptureState();
    s->dev = NewDevice();
    return s;
  }();
  return *state;
}

void FreeQueue(CaptureState& s) {
  if (!s.lock.impl) return;
  AcquireLock(&s.lock);
  CaptureBlock* b = s.head;
  s.head = s.tail = nullptr;
  ReleaseLock(&s.lock);
  while (b) {
    CaptureBlock* next = b->next;
    free(b->data);
    free(b);
    b = next;
  }
}

// Device thread: pass the recorded bytes on, then give the buffer to the refill thread.
void InputCallback(WaveDevice*, uint32_t message, intptr_t user, WaveBuffer* buffer) {
  CaptureDevice& s = *reinterpret_cast<CaptureDevice*>(user);
  if (message != WAVE_IN_DATA || !buffer) return;
  CaptureBlockCallback callback = s.blockCallback.load();
  uint32_t recorded = buffer->recorded <= buffer->length ? buffer->recorded : buffer->length;
  if (callback) callback(s.userValue.load(), buffer->data, recorded);
  buffer->user.store(0, std::memory_order_release);
}

bool CloseDevice(CaptureDevice& s);

void RefillThread(void* arg) {
  CaptureDevice& s = *static_cast<CaptureDevice*>(arg);
  s.refillAlive.store(1);
  do {
    // One buffer per pass, the first one the device has handed back.
    for (WaveBuffer& b : s.buffers) {
      if (b.user.load(std::memory_order_acquire) != 0) continue;
      WaveUnprepare(s.device, &b);
      b.user.store(1, std::memory_order_release);
      b.length = s.bufferBytes;
      if (!WavePrepare(s.device, &b) || !WaveQueue(s.device, &b)) {
        // Not at the device: leave it free, or closing would wait for it for ever.
        b.user.store(0, std::memory_order_release);
      }
      break;
    }
    SleepMs(1);
  } while (s.running.load());
  // The thread gives the device back itself, so that a stop leaves the window waiting for
  // this thread (a bounded wait), never inside a device call that may not return. The
  // stop hands back the partly filled buffer, whose data is queued like any other block.
  if (s.device) {
    WaveStop(s.device);
    CloseDevice(s);
  }
  s.refillAlive.store(0);
}

bool WaitBuffersBack(CaptureDevice& s, uint32_t limitMs) {
  uint32_t start = TickMs();
  for (;;) {
    bool any = false;
    for (WaveBuffer& b : s.buffers)
      if (b.user.load(std::memory_order_acquire) != 0) any = true;
    if (!any) return true;
    if (TickMs() - start >= limitMs) return false;
    SleepMs(1);
  }
}

// Takes back whatever buffers the device has, then closes it; false, with the device
// kept open, when it will not close.
bool CloseDevice(CaptureDevice& s) {
  if (!s.device) return true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    WaveReset(s.device);
    WaitBuffersBack(s, attempt == 0 ? g_waitLimitMs.load() : 100);
    for (WaveBuffer& b : s.buffers)
      if (b.user.load(std::memory_order_acquire) == 0) WaveUnprepare(s.device, &b);
    if (WaveClose(s.device)) {
      s.device = nullptr;
      return true;
    }
  }
  return false;
}

// Closes the device (unless its refill thread has) and frees the buffers. Used by the
// close and by a half-finished open. False, with device and buffers kept, when the device
// will not close: it may still own buffers, which must outlive it.
bool ReleaseDevice(CaptureDevice& s) {
  if (!CloseDevice(s)) return false;
  for (WaveBuffer& b : s.buffers) {
    free(b.data);
    ClearWaveBuffer(&b);
  }
  return true;
}

// Ends the refill thread: true when it is gone (or there was none). It is asked (running
// is 0) and waited for, never ended by force: a thread ended inside a device or heap call
// leaves that call's lock held, and the next call of the window would wait for ever.
bool EndRefill(CaptureDevice& s, uint32_t waitMs) {
  if (s.refill == kInvalidThread) return true;
  if (!WaitThread(s.refill, waitMs)) return false;
  s.refill = kInvalidThread;
  s.refillAlive.store(0);
  return true;
}

// The current device record goes to the abandoned list as it is; a fresh one takes over.
void AbandonDevice(CaptureState& s) {
  s.dev->blockCallback.store(nullptr);  // whatever it still records is dropped
  s.dev->nextAbandoned = s.abandoned;
  s.abandoned = s.dev;
  s.dev = NewDevice();
}

// Frees an abandoned record once its refill thread is gone and its device closed. Until
// the thread has come back, its device is not touched.
void ReclaimAbandoned(CaptureState& s) {
  for (CaptureDevice** link = &s.abandoned; *link;) {
    CaptureDevice* d = *link;
    if (!EndRefill(*d, 0) || !ReleaseDevice(*d)) {
      link = &d->nextAbandoned;
      continue;
    }
    *link = d->nextAbandoned;
    delete d;
  }
}

}  // namespace

void InitCaptureLock() {
  CaptureState& s = State();
  if (!s.lock.impl) InitLock(&s.lock);
}

void DeleteCaptureLock() {
  CaptureState& s = State();
  StopCapture();  // the device thread must not find the lock gone
  // An abandoned device may still call back into the queue: its lock stays.
  if (!s.abandoned) DeleteLock(&s.lock);
}

void SetCaptureWindow(intptr_t window) { State().window.store(window); }

int StartCapture() {
  CaptureState& s = State();
  // Anything left from an earlier capture is freed rather than forgotten.
  StopCapture();
  s.capturedBytes.store(0);
  return OpenCaptureDevice(WAVE_MAPPER_ID, 44100, 16, 2, 0, QueueCapturedBlock, 0);
}

int OpenCaptureDevice(uint32_t device, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels, int isFloat,
                      CaptureBlockCallback blockCallback, intptr_t userValue) {
  if (State().dev->running.load()) CloseCaptureDevice();
  ReclaimAbandoned(State());
  CaptureDevice& s = *State().dev;
  // A device kept open after a failed close cannot record again.
  if (s.device) return 0;
  // A thread still inside a device call may hold the device's locks: an open could wait on
  // them for ever.
  if (CaptureDeviceHeld() || PlaybackDeviceHeld()) {
    ShowMessageBox(0, "Device is still in use!", "Wave Device");
    return 0;
  }

  WaveFormat format = {};
  format.formatTag = WAVE_TAG_PCM;
  format.channels = static_cast<uint16_t>(channels);
  format.sampleRate = sampleRate;
  format.blockAlign = static_cast<uint16_t>(bitsPerSample * channels / 8);
  format.bytesPerSecond = format.blockAlign * sampleRate;
  format.bitsPerSample = static_cast<uint16_t>(bitsPerSample);
  if (bitsPerSample > 16 || sampleRate > 48000) {
    format.formatTag = WAVE_TAG_EXTENSIBLE;
    format.extraSize = 22;
    format.validBits = static_cast<uint16_t>(bitsPerSample);
    format.channelMask = 3;  // front left and right
    format.subFormat = isFloat ? WAVE_TAG_FLOAT : WAVE_TAG_PCM;
  }
  uint64_t bytes = static_cast<uint64_t>(sampleRate / 4) * format.blockAlign;
  s.blockCallback.store(nullptr);
  s.userValue.store(0);

  if (bytes == 0 || bytes > kMaxBufferBytes || channels > 0xFFFF || !WaveQuery(WAVE_INPUT, device, &format)) {
    ShowMessageBox(0, "Format not supported!", "Wave Device");
    return 0;
  }
  s.device = WaveOpen(WAVE_INPUT, device, &format, InputCallback, reinterpret_cast<intptr_t>(&s));
  if (!s.device) {
    ShowMessageBox(0, "Device is still in use!", "Wave Device");
    return 0;
  }
  s.bufferBytes = static_cast<uint32_t>(bytes);
  for (WaveBuffer& b : s.buffers) {
    ClearWaveBuffer(&b);
    b.length = s.bufferBytes;
    b.data = calloc(1, s.bufferBytes);
    if (!b.data) {
      if (!ReleaseDevice(s)) AbandonDevice(State());
      return 0;
    }
    b.user.store(1, std::memory_order_release);
    if (!WavePrepare(s.device, &b) || !WaveQueue(s.device, &b)) {
      b.user.store(0);
      if (!ReleaseDevice(s)) AbandonDevice(State());
      return 0;
    }
  }
  s.blockCallback.store(blockCallback);
  s.userValue.store(userValue);
  s.running.store(1);
  s.refillAlive.store(1);  // before the thread runs, so a quick close still waits for it
  s.refill = StartThread(RefillThread, &s);
  if (s.refill == kInvalidThread) {
    s.running.store(0);
    s.refillAlive.store(0);
    if (!ReleaseDevice(s)) AbandonDevice(State());
    return 0;
  }
  if (!WaveStart(s.device)) {
    CloseCaptureDevice();
    return 0;
  }
  return 1;
}

void QueueCapturedBlock(intptr_t, const void* data, uint32_t bytes) {
  CaptureState& s = State();
  uint32_t startBytes = s.capturedBytes.load();
  // An empty hand-back (a reset of an unfilled buffer) carries no sound and is not queued.
  if (bytes == 0 || !data) return;
  s.capturedBytes.store(startBytes + bytes);
  if (!s.lock.impl) return;
  CaptureBlock* block = static_cast<CaptureBlock*>(calloc(1, sizeof(CaptureBlock)));
  uint8_t* copy = static_cast<uint8_t*>(malloc(bytes));
  if (!block || !copy) {
    free(block);
    free(copy);
    return;
  }
  memcpy(copy, data, bytes);
  block->data = copy;
  block->size = bytes;
  AcquireLock(&s.lock);
  if (s.tail)
    s.tail->next = block;
  else
    s.head = block;
  s.tail = block;
  ReleaseLock(&s.lock);
  intptr_t window = s.window.load();
  if (window) PostToWindow(window, UM_CAPTURE_DATA, 0, static_cast<intptr_t>(startBytes / kBytesPerFrame));
}

uint32_t TakeCapturedBlock(void* buffer, uint32_t bytes) {
  CaptureState& s = State();
  if (!s.lock.impl) return 0;
  AcquireLock(&s.lock);
  CaptureBlock* block = s.head;
  if (block) {
    s.head = block->next;
    if (!s.head) s.tail = nullptr;
  }
  ReleaseLock(&s.lock);
  if (!block) return 0;
  uint32_t n = block->size < bytes ? block->size : bytes;
  if (!buffer) n = 0;
  if (n) memcpy(buffer, block->data, n);  // the rest of a longer block is dropped
  free(block->data);
  free(block);
  return n;
}

void CloseCaptureDevice() {
  CaptureState& state = State();
  CaptureDevice& s = *state.dev;
  if (s.running.load()) {
    s.running.store(0);
    // The refill thread stops and closes the device on its way out. One that does not
    // come back (stuck in a device call) may still use the device and its buffers: they
    // are kept (a leak), never stopped, freed or closed under it.
    // Its way out waits for the hand-backs: the first reset as long, two more briefly.
    if (!EndRefill(s, 2 * g_waitLimitMs.load() + 500)) {
      AbandonDevice(state);
      return;
    }
    // The buffers go; so does the device, if the thread could not close it.
    if (!ReleaseDevice(s)) AbandonDevice(state);
  }
  ReclaimAbandoned(state);
}

void SetCaptureStopWait(uint32_t ms) { g_waitLimitMs.store(ms ? ms : kWaitLimitMs); }

int CaptureDeviceHeld() {
  CaptureState& s = State();
  ReclaimAbandoned(s);
  for (CaptureDevice* d = s.abandoned; d; d = d->nextAbandoned)
    if (d->refill != kInvalidThread) return 1;
  return 0;
}

void StopCapture() {
  CloseCaptureDevice();
  FreeQueue(State());
}

}  // namespace vsa
