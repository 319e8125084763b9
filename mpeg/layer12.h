// Layers I and II: each frame's bit allocation becomes a sample plan (a short list of codes)
// that drives the sample loop of every time slot; scale factors, requantisation, joint
// stereo sharing, the skip of the subbands above the subband limit, and the synthesis.
#pragma once
#include <cstdint>

namespace vsa {

struct MpegDecoder;

// Entries are (subband, channel) pairs: interleaved left/right for two channels, subbands for
// one. The sample area holds each entry's samples of the frame as one column (all its time
// slots in a row), in the order the synthesis reads: channel, then subband.
const int kLayer12MaxEntries = 64;

struct Layer12State {
  int32_t entries;     // entries of the allocation: 32 or the table's subbands, x channels
  int32_t jointBound;  // entries coded apart in the current frame, at most `entries`
  int32_t channels;    // of the stream, from its first frame
  int32_t table;       // Layer II: index into kLayer2Tables, chosen at set-up
  int32_t allocation[kLayer12MaxEntries];  // Layer I allocation or Layer II class; 0 = none
  int32_t selection[kLayer12MaxEntries];   // Layer II scale factor selection
  float scale[kLayer12MaxEntries][3];      // requantisation factor x scale factor, per part
  uint8_t plan[kLayer12MaxEntries + 1];    // one code per step, ended by an end or limit code
  int32_t skipBits;  // sample bits at and beyond the subband limit: per slot (I), per triple (II)
  int32_t column[kLayer12MaxEntries];  // where each entry's column starts in the sample area
};

// Layer II allocation table for a first frame: 0..3 are the MPEG-1 tables a to d, 4 the
// low sampling frequency one; -1 when its bit rate and mode have no table.
int Layer2TableFor(uint8_t version, uint8_t mode, uint8_t bitRateIndex, uint32_t sampleRate);

// Set the stream up from its first header (entries, subband limit, cleared sample area,
// synthesis routine) and install the frame function. 1 on success; Layer II gives 0 for a
// bit rate and mode without an allocation table.
int Layer1Setup(MpegDecoder* decoder);
int Layer2Setup(MpegDecoder* decoder);
// One frame into 384 (Layer I) or 1152 (Layer II) sample frames. Reads stay inside the
// frame's own length; bits past it read as zero.
void Layer1DecodeFrame(MpegDecoder* decoder, const uint8_t* frame, uint8_t* output);
void Layer2DecodeFrame(MpegDecoder* decoder, const uint8_t* frame, uint8_t* output);

}  // namespace vsa
