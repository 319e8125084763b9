// Dispatch of the wave device calls to the selected backend, and the window services.
#include <cstdio>
#include <cstring>

#include "platform/wave_device.h"
#include "platform/fault_seam.h"
#include "platform/wave_device_backend.h"

namespace vsa {

namespace {

// Atomic, as a setter may run while the audio threads read these. Null in either override means
// the built-in behaviour.
std::atomic<int> selectedBackend{WAVE_BACKEND_SYSTEM};
std::atomic<PostFunction> postOverride{nullptr};
std::atomic<MessageBoxFunction> messageBoxOverride{nullptr};

// Asked at query and open only. An open device is reached through its own device->backend, so a
// later switch never sends it to the other backend.
const WaveBackend* Selected() {
#ifdef _WIN32
  if (selectedBackend.load() == WAVE_BACKEND_SYSTEM) return WinmmWaveBackend();
#endif
  return VirtualWaveBackend();
}

}  // namespace

// Only for a buffer that no device holds: it wipes deviceSpace, where the backend keeps its
// header, without telling the backend. The owner's user word is cleared as well.
void ClearWaveBuffer(WaveBuffer* buffer) {
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->recorded = 0;
  buffer->flags = 0;
  buffer->user.store(0);
  memset(buffer->deviceSpace, 0, sizeof buffer->deviceSpace);
}

void SelectWaveBackend(WaveBackendKind kind) { selectedBackend.store(kind); }

int WaveQuery(WaveDirection direction, uint32_t deviceId, const WaveFormat* format) {
  // To the caller a null format or an injected fault looks just like a device that refuses the
  // format.
  if (!format || InjectFault(FAULT_DEVICE)) return 0;
  return Selected()->query(direction, deviceId, format);
}

WaveDevice* WaveOpen(WaveDirection direction, uint32_t deviceId, const WaveFormat* format, WaveCallback callback,
                     intptr_t user) {
  if (!format || InjectFault(FAULT_DEVICE)) return nullptr;
  return Selected()->open(direction, deviceId, format, callback, user);
}

// A failed call (or an injected fault) changes nothing at the device.
int WavePrepare(WaveDevice* device, WaveBuffer* buffer) {
  return device && buffer && !InjectFault(FAULT_DEVICE) ? device->backend->prepare(device, buffer) : 0;
}
// As in the calls below, 0 stands alike for a null pointer, an injected fault and a refusal by the
// backend. The pointers are tested first, so a call with a null one never reaches the fault seam.
int WaveUnprepare(WaveDevice* device, WaveBuffer* buffer) {
  return device && buffer && !InjectFault(FAULT_DEVICE) ? device->backend->unprepare(device, buffer) : 0;
}
int WaveQueue(WaveDevice* device, WaveBuffer* buffer) {
  return device && buffer && !InjectFault(FAULT_DEVICE) ? device->backend->queue(device, buffer) : 0;
}
int WaveStart(WaveDevice* device) {
  return device && !InjectFault(FAULT_DEVICE) ? device->backend->start(device) : 0;
}
int WaveStop(WaveDevice* device) {
  return device && !InjectFault(FAULT_DEVICE) ? device->backend->stop(device) : 0;
}
int WaveReset(WaveDevice* device) {
  return device && !InjectFault(FAULT_DEVICE) ? device->backend->reset(device) : 0;
}
int WaveClose(WaveDevice* device) {
  return device && !InjectFault(FAULT_DEVICE) ? device->backend->close(device) : 0;
}

int PostToWindow(intptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Loaded once into a local: a second load for the call could give null if the override were
  // removed in between.
  PostFunction post = postOverride.load();
  if (post) return post(window, message, wParam, lParam);
#ifdef _WIN32
  return SystemPostMessage(window, message, wParam, lParam);
#else
  return 0;  // no windows natively
#endif
}

void ShowMessageBox(intptr_t owner, const char* text, const char* caption) {
  MessageBoxFunction show = messageBoxOverride.load();
  if (show) {
    show(owner, text, caption);
    return;
  }
#ifdef _WIN32
  SystemMessageBox(owner, text, caption);
#else
  fprintf(stderr, "%s: %s\n", caption, text);
#endif
}

// A thread that loaded the previous function may still be running it after this returns, so
// whatever that function uses has to outlive the change.
void SetPostFunction(PostFunction post) { postOverride.store(post); }
void SetMessageBoxFunction(MessageBoxFunction show) { messageBoxOverride.store(show); }

}  // namespace vsa
