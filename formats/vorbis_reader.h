// VorbisReader: reads an Ogg Vorbis file by name, frames it with libogg, decodes the
// first Vorbis logical stream of the first link (a video or other stream may come before
// it) with libvorbis' synthesis layer and stages 16-bit interleaved PCM so that one decode
// call hands out at most a quarter second. The packets are synthesised ahead in batches,
// shared out among worker threads.
#pragma once
#include <cstddef>
#include <cstdint>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "platform/platform.h"

namespace vsa {

const uint32_t VORBIS_FILE_CHUNK_BYTES = 32768;  // one read-ahead fill
const uint32_t VORBIS_FEED_BYTES = 4096;         // one hand-over to the sync layer
const uint32_t VORBIS_TAIL_BYTES = 4608;         // end of the file scanned for the length
// Bytes of other streams (or lost to resynchronising) the header read passes over before
// it gives up: a file of other streams is refused without being read through.
const uint32_t VORBIS_HEADER_SEARCH_BYTES = 1u << 20;
// When the first link holds other streams too and the tail window has no end page of the
// decoded one, the length search goes back this far from the end of the file.
const uint32_t VORBIS_LENGTH_SEARCH_BYTES = 1u << 20;
const uint32_t VORBIS_BATCH_BYTES = 8192;        // most bytes one conversion step makes
const uint32_t VORBIS_MIN_RATE = 4;              // below this a quarter second is no frame
// A quarter second of 255 channels at an absurd rate would not fit a block: the delivery
// unit is cut to whole frames within this bound.
const uint32_t VORBIS_UNIT_MAX_BYTES = 1u << 20;
// The synthesis ahead: at most this many packets a batch, their output samples (channels
// x the long block size each) within VORBIS_BATCH_SAMPLES, and at most VORBIS_MAX_WORKERS
// threads on one batch. A batch is large: each one starts the thread of the batch ahead.
const uint32_t VORBIS_BATCH_PACKETS = 256;
const uint32_t VORBIS_BATCH_SAMPLES = 1u << 21;
const uint32_t VORBIS_MAX_WORKERS = 8;
// Packet bytes kept for one batch: gathering stops once they pass this.
const uint32_t VORBIS_BATCH_PACKET_BYTES = 1u << 20;
const uint32_t VORBIS_BATCH_STEPS = 1024;  // most steps one batch records

// What the batch gathering met, in order; the output side replays it as the decoding
// loop would have met it, so the batches change no call's output.
enum VorbisStepKind : uint8_t {
  VORBIS_STEP_PACKET,      // a packet of the decoded stream: slot
  VORBIS_STEP_PAGE,        // one of its pages taken in: granule (-1 when the page has none)
  VORBIS_STEP_FEED,        // the pages at hand were used up and the file was read on
  VORBIS_STEP_FILE_END,    // ... and the file had nothing more
  VORBIS_STEP_STREAM_END,  // the packets of the stream's end-of-stream page are all out
};
struct VorbisStep {
  VorbisStepKind kind;
  uint32_t slot;    // VORBIS_STEP_PACKET: index into the batch's packets and blocks
  int64_t granule;  // VORBIS_STEP_PAGE
};

struct VorbisReader;
struct VorbisPoolSeat {
  VorbisReader* reader;
  uint32_t worker;
};

// One batch of packets with their blocks and the steps met while gathering them.
struct VorbisBatch {
  vorbis_block blocks[VORBIS_BATCH_PACKETS];
  uint32_t blocksReady;    // blocks initialised
  uint32_t stride;         // the reader's worker count: block i belongs to worker i % stride
  uint32_t threads;        // threads on this batch's synthesis
  ogg_packet packets[VORBIS_BATCH_PACKETS];     // data in packetBytes
  uint32_t packetOffsets[VORBIS_BATCH_PACKETS];  // where each one's data starts
  int synthesisResults[VORBIS_BATCH_PACKETS];    // vorbis_synthesis' answer per packet
  uint32_t packetCount;
  uint8_t* packetBytes;    // copies of the packets' data (libogg's move on the next page)
  uint32_t packetBytesUsed, packetBytesCapacity;
  VorbisStep steps[VORBIS_BATCH_STEPS];
  uint32_t stepCount;
};

enum VorbisTag { VORBIS_TAG_TITLE = 0, VORBIS_TAG_ARTIST, VORBIS_TAG_ALBUM, VORBIS_TAG_COMMENT, VORBIS_TAG_COUNT };

struct VorbisReader {
  ogg_sync_state sync;
  ogg_stream_state stream;  // the decoded logical stream (the first link's first Vorbis one)
  ogg_page page;            // the page last taken out
  ogg_packet packet;        // the packet last taken out
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;     // the stream's synthesis: the batch's blocks are laid into it
  // Which of the library states above are initialised (for one tolerant shutdown).
  bool syncReady, streamReady, infoReady, commentReady, dspReady;

  // The batches: one is replayed while the next is synthesised by a thread of its own.
  // Each worker synthesises into blocks of its own synthesis state (the lookup state of a
  // floor is filled in on first use), which hold no stream position, so they live on
  // across rewinds. Block i of either batch belongs to worker i % workers.
  vorbis_dsp_state workerDsp[VORBIS_MAX_WORKERS];
  uint32_t workersReady;   // workerDsp entries initialised
  uint32_t workers;        // threads one batch is shared out among
  uint32_t batchPackets;   // packets one batch takes: at most VORBIS_BATCH_PACKETS
  VorbisBatch* batches[2];  // owned; made by the first decode (with workerDsp)
  uint32_t replayed;       // index of the batch being replayed
  uint32_t stepNext;       // its first step not yet replayed
  bool aheadGathered;      // the other batch holds the next steps (its synthesis may still run)
  ThreadHandle aheadThread;  // the thread synthesising it; kInvalidThread when none runs
  // Workers 1 .. workers-1 are threads that live as long as the reader (started by the
  // first batch): each waits for its go signal, synthesises its share of poolBatch and
  // raises its done signal. A null poolBatch tells them to end.
  ThreadHandle poolThreads[VORBIS_MAX_WORKERS];
  Signal poolGo[VORBIS_MAX_WORKERS];
  Signal poolDone[VORBIS_MAX_WORKERS];
  bool poolLive[VORBIS_MAX_WORKERS];  // the thread runs; else the share is done in line
  bool poolStarted;
  VorbisBatch* poolBatch;
  VorbisPoolSeat poolSeats[VORBIS_MAX_WORKERS];
  bool gatherEnded;        // the last step gathered ends the stream or the file

  uint32_t channels;
  uint32_t sampleRate;
  uint32_t outputBits;     // 16
  uint32_t bytesPerFrame;  // 2 x channels
  uint32_t deliveryUnit;   // bytes: a quarter second of output, whole frames
  uint32_t batchFrames;    // 4096 / channels: frames converted in one step (8192 bytes)

  uint8_t* stagingBuffer;  // decoded output not yet delivered; slots x deliveryUnit bytes
  uint32_t slots;          // capacity in units, grown in tens
  uint32_t threshold;      // bytes: (slots - 2) x deliveryUnit; passing it grows the buffer
  uint32_t stageLimit;     // bytes: a decode call stops staging past this
  uint32_t pendingEnd;     // bytes staged by an earlier call; 0 when nothing is pending
  uint32_t pendingPos;     // bytes of them already delivered

  uint8_t* fileBuffer;     // VORBIS_FILE_CHUNK_BYTES of read-ahead
  uint32_t fileFilled;     // bytes in fileBuffer
  uint32_t fileUsed;       // bytes of them handed to the sync layer

  int64_t totalFrames;     // granule of the last end-of-stream page near the end, 0 if none
  int64_t granule;         // granule of the stream's last page replayed that carried one
  int serial;              // serial number of the decoded stream
  bool sharesLink;         // the header read met pages of other streams (a multiplexed link)
  bool pageOpen;           // the gathering took a page whose packets are not all out yet
  bool pageEnds;           // that page carries the end-of-stream flag
  bool streamEnded;        // the stream's end-of-stream page is decoded (or decoding failed)
  uint32_t eosFlag;        // the last decode reached the end of the stream

  FileHandle file;
  // Tag values ("title", "artist", "album", "comment"): own copies of the comment values,
  // UTF-16 ones at an even length, each followed by a zero unit; null when absent.
  char* tagValues[VORBIS_TAG_COUNT];
};

// Opens name (a path in the program's code page) and reads the three headers. Returns
// the reader, or null when the file is not an Ogg Vorbis stream this reader can decode.
VorbisReader* VorbisReaderOpen(const char* name);
void VorbisReaderClose(VorbisReader* reader);
// Delivers at most deliveryUnit bytes into buffer and their count at bytesOut. Without a
// buffer the output is dropped (nothing remains pending). Returns 1 at the end of the
// stream, else 0.
int32_t VorbisReaderDecode(VorbisReader* reader, uint8_t* buffer, uint32_t* bytesOut);
// Moves to frame target: decodes forward at half rate from the current page, or from the
// start when the target lies behind. Returns the frame reached.
int64_t VorbisReaderSeek(VorbisReader* reader, uint32_t target);

// Converts frames of float samples (one array per channel) to interleaved 16-bit
// little-endian samples: x 32767 (exact, in double precision), truncated toward zero,
// clamped; not-a-number gives 0.
void ConvertVorbisFloats(const float* const* pcm, uint32_t channels, uint32_t frames, uint8_t* out);

}  // namespace vsa
