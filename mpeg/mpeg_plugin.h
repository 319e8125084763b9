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
// Why the first frame's encoder record does or does not make gapless decoding possible.
enum {
  GAPLESS_UNCHECKED = 0,
  GAPLESS_FITS = 1,
  GAPLESS_NO_RECORD = 2,    // EncoderDelay.status says which
  GAPLESS_TOO_LONG = 3,     // delay and padding leave no samples of the recorded frames
  GAPLESS_BYTE_COUNT = 4,   // the recorded byte count is not the stream's
  GAPLESS_FRAME_COUNT = 5,  // no frame count, or one that so many bytes cannot hold
};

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
  // Gapless decoding. Sample indices count the frames behind the header's frame, in
  // samples per channel of the decoder's output.
  EncoderDelay encoderDelay;  // the first frame's record, read at open
  int32_t gaplessCheck;     // GAPLESS_*: the record weighed against the stream (once)
  uint64_t firstSample;     // the first sample delivered: delay + decoder delay
  uint64_t endSample;       // the sample the delivered stream ends before
  int32_t gapless;          // 1 while decode leaves out the header frame, delay and padding
  uint64_t nextSample;      // gapless: index of the next frame's first sample
  uint64_t dropBefore;      // gapless: samples before this are not delivered
  char gaplessText[128];    // PM_GETINFO's value for the record
};

PluginProc MpegPlugin();

}  // namespace vsa
