// Layer III decoding: side information, bit reservoir, scale factors, Huffman decoding,
// requantisation, stereo processing, alias reduction, IMDCT and the hand-over to synthesis.
#pragma once
#include <cstdint>

#include "mpeg/synthesis.h"

namespace vsa {

struct MpegDecoder;

// One granule of one channel, as its side information gives it (fields in the order read).
struct GranuleInfo {
  int32_t part23Length;  // bits of scale factors and Huffman code
  int32_t bigValues;     // pairs of lines in the big-value regions
  int32_t globalGain;    // as read, minus 2 in M/S frames
  int32_t scalefacCompress;
  int32_t windowSwitchingFlag;
  int32_t blockType;
  int32_t mixedBlockFlag;
  int32_t tableSelect[3];
  int32_t subblockGain[3];
  int32_t region0Count;
  int32_t region1Count;
  int32_t preflag;
  int32_t scalefacScale;
  int32_t count1TableSelect;
};

struct BandInfo {
  int32_t hasShort;  // 1 when the granule has short bands
  int32_t maxBand;   // highest band holding a non-zero line (-1 none), long or short index
  int32_t blockType;
  int32_t firstShortBand;   // 0 pure short, 3 mixed, 12 none
  int32_t longBands;        // 22, 0 or the mixed long band count
  int32_t maxShortBand[3];  // highest non-zero short band of each window (-1 none)
};

const int kReservoirBytes = 8192;
const int kScaleFactors = 23 + 39;  // long bands 0..22, then short bands 0..12 of 3 windows

// What holds for the whole stream: set from its first header by Layer3Setup.
struct Layer3Stream {
  const int16_t* longEdges;   // long band b: lines [longEdges[b], longEdges[b + 1]), b < 22
  const int16_t* shortEdges;  // short band b of one window likewise, b < 13
  int32_t channels;           // of the stream, from its first frame
  int32_t lsf;                // 1 for MPEG-2/2.5 streams (band tables, granule count)
  int32_t mixedLongBands;     // long bands of a mixed block: 8 for MPEG-1, 6 otherwise
  int32_t lineLimit;          // lines Huffman decoding may fill
  int32_t longLimit;          // long-block lines above this are zero
  int32_t shortLimit;         // short-block lines above this are zero
  int32_t subbandLimit;       // (lineLimit + 17) / 18: subbands the IMDCT fills
};

// What a frame leaves for the next, and nothing else: a new stream or a seek clears exactly
// this (ResetLayer3Carry).
struct Layer3Carry {
  uint8_t reservoir[kReservoirBytes];  // main data of the last frames, oldest byte first
  int32_t reservoirFill;               // bytes held
  // By [slot][channel]: a granule's lines while it is decoded, then the second halves of its
  // IMDCTs (18 a subband), which the granule in the other slot overlaps. The lines live here
  // rather than in the scratch because a buffer of their own cost a quarter more L1 misses.
  // MPEG-1 frames use slot 0 then 1; MPEG-2/2.5 frames one slot each, in turn.
  alignas(16) float spectrum[2][2][576];
  int32_t overlapLines[2][2];  // lines of spectrum[slot][channel] that may be non-zero
  int32_t nextSlot;            // MPEG-2/2.5: slot of the next frame's granule
};

// Per-frame working state: each field is set in the frame before it is used. Only the
// staging padding (subbands from subbandLimit, slots 18 and 19) is never written after
// Layer3Setup cleared it.
struct Layer3Scratch {
  int32_t msStereo;           // from the mode extension of the current frame
  int32_t intensityStereo;    // likewise
  int32_t mainDataBegin;      // bytes of the reservoir before this frame's main data
  int32_t bitPosition;        // in the reservoir, of the next granule and channel
  int32_t scfsi[2];           // MPEG-1: scale factor groups granule 1 takes from granule 0
  GranuleInfo granule[2][2];  // [granule][channel]
  int32_t scalefac[2][2][kScaleFactors];  // [granule][channel]
  int32_t intensityScale;                 // MPEG-2 right channel with intensity
  int32_t rightSlen[kScaleFactors];       // likewise: slen of each scale factor (legality)
  BandInfo bands[2];                      // [channel], of the granule being decoded
  alignas(16) float staging[32 * kSynthesisColumnStride];  // one channel, subband-major
};

// The Layer III part of a decoder, by how long each part lives.
struct Layer3State {
  Layer3Stream stream;
  Layer3Carry carry;
  Layer3Scratch scratch;
};

// Chooses band tables and limits for the stream's first header, clears the carried state and
// the scratch, and installs Layer3DecodeFrame.
void Layer3Setup(MpegDecoder* decoder);
// Empties the reservoir and the overlap: the next frame decodes as the first after an open.
void ResetLayer3Carry(Layer3Carry* carry);
void Layer3DecodeFrame(MpegDecoder* decoder, const uint8_t* frame, uint8_t* output);

}  // namespace vsa
