// Layer III decoding: side information, bit reservoir, scale factors, Huffman decoding,
// requantisation, stereo processing, alias reduction, IMDCT and the hand-over to synthesis.
#pragma once
#include <cstdint>

namespace vsa {

struct MpegDecoder;

struct GranuleInfo {
  int32_t part2_3_length;
  int32_t big_values;
  int32_t global_gain;  // as read, minus 2 in M/S frames
  int32_t scalefac_compress;
  int32_t window_switching_flag;
  int32_t block_type;
  int32_t mixed_block_flag;
  int32_t table_select[3];
  int32_t subblock_gain[3];
  int32_t region0_count;
  int32_t region1_count;
  int32_t preflag;
  int32_t scalefac_scale;
  int32_t count1table_select;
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

struct Layer3State {
  // The four spectra [slot][channel] live in the decoder's sample area (576 floats each).
  int32_t channels;  // of the stream, from its first frame
  int32_t msStereo;  // from the mode extension of the current frame
  int32_t intensityStereo;
  int32_t longBandEnd[22];   // end line of long bands 0..21
  int32_t shortBandEnd[13];  // 3 x end line of short bands 0..12 (reordered lines)
  int32_t longBandWidth[22];
  int32_t shortBandWidth[13];
  int32_t lineLimit;       // lines Huffman decoding may fill
  int32_t longLimit;       // long-block lines above this are zero
  int32_t shortLimit;      // short-block lines above this are zero
  int32_t subbandLimit;    // (lineLimit + 17) / 18
  int32_t mixedLongBands;  // 8 for MPEG-1, 6 otherwise
  int32_t lsf;             // 1 for MPEG-2/2.5 streams (band tables, granule count)
  int32_t main_data_begin;
  int32_t private_bits;
  int32_t scfsi[2];
  GranuleInfo granule[2][2];        // [granule][channel]
  int32_t scalefac[2][2][23 + 39];  // long bands, then short bands by window (13 each)
  BandInfo bands[2][2];
  int32_t isBandCount[4];  // MPEG-2 right channel with intensity: partition band counts
  int32_t isSlen[4];
  int32_t intensity_scale;
  int32_t bitPosition;  // of the current granule inside the reservoir
  uint8_t reservoir[kReservoirBytes];
  int32_t frameDataStart;  // may be negative: main data starts before the oldest byte
  int32_t reservoirFill;
  int32_t extent[2][2];                // [slot][channel] non-zero lines
  alignas(16) float staging[32 * 20];  // one granule of one channel, subband-major
  int32_t granuleToggle;               // low sampling frequency streams: slot of the next frame
  // Per band slen of the right channel's scale factors (MPEG-2 intensity legality).
  int32_t rightSlen[2][23 + 39];
};

// Chooses band tables and limits for the stream's first header, clears all carried state
// and installs Layer3DecodeFrame.
void Layer3Setup(MpegDecoder* decoder);
void Layer3DecodeFrame(MpegDecoder* decoder, const uint8_t* frame, uint8_t* output);

}  // namespace vsa
