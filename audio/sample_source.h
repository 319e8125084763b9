// The sample source switch through which the analysis reads every frame: a WAVE file, or
// the live capture queue dressed up as one. It is the window's, one per process.
#pragma once
#include <cstdint>

#include "audio/wave_reader.h"

namespace vsa {

// SourceKind: 0 none, 1 live capture, 2 file.
enum { SOURCE_NONE = 0, SOURCE_LIVE = 1, SOURCE_FILE = 2 };
int SourceKind();
bool SourceOpen(WaveFileReader* reader, const char* pathOrNull);
uint32_t SourceRead(WaveFileReader* reader, void* buffer, uint32_t bytes);
uint64_t SourceSeek(WaveFileReader* reader, uint64_t frame);
void SourceClose(WaveFileReader* reader);

}  // namespace vsa
