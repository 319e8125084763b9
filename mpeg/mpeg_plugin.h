// The MPEG audio plug-in: MPEG-1/2/2.5 audio files (and MPEG audio a RIFF WAVE container
// hands over) decoded in blocks of up to eight frames, with the tags around the frames.
#pragma once
#include <cstdint>

#include "mpeg/frame_layer.h"
#include "mpeg/tags.h"
#include "plugins/protocol.h"

namespace vsa {

const uint32_t MPEG_INPUT_BYTES = 131072;   // the input buffer
const uint32_t MPEG_REFILL_AFTER = 0x1F000;  // consumed bytes that make decode refill first
const int MPEG_FRAMES_PER_BLOCK = 8;
const uint32_t MPEG_JUNK_SCAN_BYTES = 65536;  // searched for the first frame behind the tags

// One open stream: the decoder instance that open hands out.
struct MpegStream {
  intptr_t handle;          // the stream being read, owned from open to close
  uint8_t* input;           // MPEG_INPUT_BYTES, read from the stream
  uint32_t offset;          // bytes of input already consumed
  uint32_t held;            // bytes of input that came from the stream
  int64_t position;         // stream byte position of the next frame
  int64_t audioEnd;         // stream size - trailing tag bytes
  uint8_t* output;          // one frame of PCM (outputBytesPerFrame)
  int64_t audioStart;       // tag bytes before the first frame
  int64_t trailingBytes;
  int64_t audioBytes;       // between audio start and audio end, 0 when they cross
  uint64_t streamSize;      // the stream's size
  uint64_t readPosition;    // stream position the next read of input starts at
  int ended;                // decode said 1; nothing more until a seek
  TagInfo tags;
  char description[32];     // "MPEG-1 Audio Layer 3"
  char tagSource[32];       // "ID3v2.3 + ID3v1": where the texts come from
  MpegDecoder* decoder;
  MpegStreamInfo info;      // of the first frame
  StreamOps stream;         // the host's file service, or the container's group
};

PluginProc MpegPlugin();

}  // namespace vsa
