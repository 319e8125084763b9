// What a wave device backend provides; only the backends and the dispatcher include this.
#pragma once
#include "platform/wave_device.h"

namespace vsa {

struct WaveBackend {
  int (*query)(WaveDirection direction, uint32_t deviceId, const WaveFormat* format);
  WaveDevice* (*open)(WaveDirection direction, uint32_t deviceId, const WaveFormat* format, WaveCallback callback,
                      intptr_t user);
  int (*prepare)(WaveDevice* device, WaveBuffer* buffer);
  int (*unprepare)(WaveDevice* device, WaveBuffer* buffer);
  int (*queue)(WaveDevice* device, WaveBuffer* buffer);
  int (*start)(WaveDevice* device);
  int (*stop)(WaveDevice* device);
  int (*reset)(WaveDevice* device);
  int (*close)(WaveDevice* device);
};

// Every device record starts with this, so calls reach the backend that made the device
// even if the selection changes while it is open.
struct WaveDevice {
  const WaveBackend* backend;
};

const WaveBackend* VirtualWaveBackend();
#ifdef _WIN32
const WaveBackend* WinmmWaveBackend();
int SystemPostMessage(intptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void SystemMessageBox(intptr_t owner, const char* text, const char* caption);
#endif

}  // namespace vsa
