// The Ogg Vorbis reading and decoding loop.
//
// The decoded stream is the first Vorbis one among the beginning pages of the first link
// (a video stream often comes first); pages of every other serial are passed over.
//
// Decoding is a pull loop over four sources, taken in this order: frames waiting in the
// synthesis state, packets of the page last taken in, pages in the sync layer, and one
// more feed from the file. A decode call stops once the sync layer runs dry with some
// output staged, so it stages what the pages at hand hold, and never more than
// stageLimit bytes: a page of tiny packets that each synthesise a long block of silence
// would otherwise make one call stage gigabytes.
//
// The synthesis of a packet (floors, residues, inverse MDCT) is most of the work and
// needs nothing of the packets before it; only laying its block into the stream's state
// does. So the loop is split: the gathering runs the libogg side ahead, keeps up to a
// batch of packets and records each step it takes; the batch is synthesised on worker
// threads; then the output side replays the steps in order (blocks laid in, granules,
// the points where the sync layer ran dry), stopping where the plain loop would stop.
// While one batch is replayed, the next is gathered and synthesised on a thread of its
// own, so the laying in and the 16-bit conversion overlap the synthesis. The results
// are the same floats whichever thread computes them: the output does not change.
#include "formats/vorbis_reader.h"

#include <cstdlib>
#include <cstring>

#include "formats/tag_text.h"
#include "platform/byte_order.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VSA_VORBIS_SSE2 1
#endif

namespace vsa {

namespace {

const uint32_t kStageLimitMin = 1u << 20;
const uint32_t kStageLimitUnits = 16;
const uint32_t kSlotStep = 10;

const char* const kTagKeys[VORBIS_TAG_COUNT] = {"title", "artist", "album", "comment"};

uint32_t ReadFull(FileHandle file, uint8_t* buffer, uint32_t bytes) {
  uint32_t got = 0;
  while (got < bytes) {
    const uint32_t n = ReadFile(file, buffer + got, bytes - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Hands VORBIS_FEED_BYTES read straight from the file to the sync layer; 0 at the end.
uint32_t FeedDirect(VorbisReader* r) {
  char* space = ogg_sync_buffer(&r->sync, VORBIS_FEED_BYTES);
  if (!space) return 0;
  const uint32_t n = ReadFull(r->file, reinterpret_cast<uint8_t*>(space), VORBIS_FEED_BYTES);
  ogg_sync_wrote(&r->sync, static_cast<long>(n));
  return n;
}

// Hands the next piece of the read-ahead to the sync layer, refilling it when used up.
uint32_t FeedFromReadAhead(VorbisReader* r) {
  if (r->fileUsed == r->fileFilled) {
    r->fileFilled = ReadFull(r->file, r->fileBuffer, VORBIS_FILE_CHUNK_BYTES);
    r->fileUsed = 0;
  }
  uint32_t n = r->fileFilled - r->fileUsed;
  if (n > VORBIS_FEED_BYTES) n = VORBIS_FEED_BYTES;
  if (n == 0) return 0;
  char* space = ogg_sync_buffer(&r->sync, VORBIS_FEED_BYTES);
  if (!space) return 0;
  memcpy(space, r->fileBuffer + r->fileUsed, n);
  ogg_sync_wrote(&r->sync, static_cast<long>(n));
  r->fileUsed += n;
  return n;
}

int64_t GetLe64Signed(const uint8_t* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(GetLe32(p)) | (static_cast<uint64_t>(GetLe32(p + 4)) << 32));
}

// The granules of the last end-of-stream pages in a window of the file: *own of the
// decoded stream's, *any of any stream's; -1 where there is none.
void ScanTail(const uint8_t* tail, uint32_t n, int serial, int64_t* own, int64_t* any) {
  *own = *any = -1;
  for (uint32_t j = 0; j + 14 <= n; ++j) {
    if (tail[j] != 'O' || tail[j + 1] != 'g' || tail[j + 2] != 'g' || tail[j + 3] != 'S') continue;
    if (!(tail[j + 5] & 0x04)) continue;
    const int64_t g = GetLe64Signed(tail + j + 6);
    *any = g;
    if (j + 18 <= n && GetLe32(tail + j + 14) == static_cast<uint32_t>(serial)) *own = g;
  }
}

// The decoded stream's last end-of-stream granule within VORBIS_LENGTH_SEARCH_BYTES of
// the end of the file, read backwards a read-ahead buffer at a time; -1 if there is none.
// The pieces overlap by 17 bytes, so every page header's first 18 lie whole in one.
int64_t SearchBackForEnd(VorbisReader* r, uint64_t size) {
  const uint32_t overlap = 17;
  uint64_t end = size;
  uint32_t searched = 0;
  while (end > overlap && searched < VORBIS_LENGTH_SEARCH_BYTES) {
    const uint64_t start = end > VORBIS_FILE_CHUNK_BYTES ? end - VORBIS_FILE_CHUNK_BYTES : 0;
    if (!SeekFile(r->file, start)) return -1;
    const uint32_t got = ReadFull(r->file, r->fileBuffer, static_cast<uint32_t>(end - start));
    int64_t own, any;
    ScanTail(r->fileBuffer, got, r->serial, &own, &any);
    if (own >= 0) return own;
    if (start == 0) break;
    searched += static_cast<uint32_t>(end - start) - overlap;
    end = start + overlap;
  }
  return -1;
}

// Grows the staging buffer in steps of kSlotStep units until it holds bytes.
bool Reserve(VorbisReader* r, uint64_t bytes) {
  const uint64_t capacity = static_cast<uint64_t>(r->slots) * r->deliveryUnit;
  if (bytes <= capacity) return true;
  const uint64_t unitsNeeded = (bytes + r->deliveryUnit - 1) / r->deliveryUnit;
  const uint64_t slots = (unitsNeeded + kSlotStep - 1) / kSlotStep * kSlotStep;
  const uint64_t newBytes = slots * r->deliveryUnit;
  if (newBytes > 0xFFFFFFFFu) return false;
  uint8_t* grown = static_cast<uint8_t*>(realloc(r->stagingBuffer, static_cast<size_t>(newBytes)));
  if (!grown) return false;
  r->stagingBuffer = grown;
  r->slots = static_cast<uint32_t>(slots);
  r->threshold = (r->slots - 2) * r->deliveryUnit;
  return true;
}

// The value of the first comment field named key (any case), with its stored length:
// UTF-16 values hold zero bytes, so their length is the entry's, not strlen's.
bool KeepTags(VorbisReader* r) {
  for (int k = 0; k < VORBIS_TAG_COUNT; ++k) {
    const char* value = vorbis_comment_query(&r->comment, kTagKeys[k], 0);
    if (!value) continue;
    size_t bytes = strlen(value);
    for (int i = 0; i < r->comment.comments; ++i) {
      const char* entry = r->comment.user_comments[i];
      const int length = r->comment.comment_lengths[i];
      if (entry && length >= 0 && value >= entry && value <= entry + length) {
        bytes = static_cast<size_t>(entry + length - value);
        break;
      }
    }
    if (bytes > 0xFFFFFFF0u) return false;
    r->tagValues[k] = static_cast<char*>(malloc(bytes + 2));
    if (!r->tagValues[k]) return false;
    StoreTagValue(r->tagValues[k], static_cast<uint32_t>(bytes), value, bytes);
  }
  return true;
}

uint64_t PageBytes(const ogg_page& page) {
  return static_cast<uint64_t>(page.header_len) + static_cast<uint64_t>(page.body_len);
}

// Takes the beginning page in r->page into the stream state under its own serial and
// tells whether its first packet (left in r->packet) is a Vorbis identification header.
bool StartsVorbis(VorbisReader* r) {
  if (ogg_stream_reset_serialno(&r->stream, ogg_page_serialno(&r->page)) != 0) return false;
  if (ogg_stream_pagein(&r->stream, &r->page) != 0) return false;
  if (ogg_stream_packetout(&r->stream, &r->packet) != 1) return false;
  return vorbis_synthesis_idheader(&r->packet) == 1;
}

// Takes the next page of the sync layer into r->page, feeding it from the file, unless
// more than VORBIS_HEADER_SEARCH_BYTES of what was fed are no pages of the chosen stream
// (own: the bytes of those).
bool NextHeaderPage(VorbisReader* r, uint64_t* fed, uint64_t own) {
  for (;;) {
    const int got = ogg_sync_pageout(&r->sync, &r->page);
    if (got > 0) return true;
    if (*fed - own > VORBIS_HEADER_SEARCH_BYTES) return false;
    if (got < 0) continue;  // lost sync: the skipped bytes are gone, look on
    const uint32_t n = FeedDirect(r);
    if (n == 0) return false;
    *fed += n;
  }
}

// Reads the identification, comment and setup headers of the first Vorbis stream of the
// first link. A link starts with the beginning pages of all its streams, so the stream is
// chosen among those, and the first page that begins none ends the choice. Every byte
// read that is no page of the chosen stream counts against VORBIS_HEADER_SEARCH_BYTES.
// *fed: the bytes read from the file.
bool ReadHeaders(VorbisReader* r, uint64_t* fed) {
  ogg_sync_init(&r->sync);
  r->syncReady = true;
  vorbis_info_init(&r->info);
  r->infoReady = true;
  vorbis_comment_init(&r->comment);
  r->commentReady = true;
  *fed = FeedDirect(r);
  if (*fed == 0) return false;
  // The file starts with a page, whole within the first feed.
  if (ogg_sync_pageout(&r->sync, &r->page) != 1) return false;
  if (ogg_stream_init(&r->stream, ogg_page_serialno(&r->page)) != 0) return false;
  r->streamReady = true;
  for (;;) {
    if (!ogg_page_bos(&r->page)) return false;  // the link's streams are all known: none is Vorbis
    if (StartsVorbis(r)) break;
    r->sharesLink = true;
    if (!NextHeaderPage(r, fed, 0)) return false;
  }
  r->serial = ogg_page_serialno(&r->page);
  if (vorbis_synthesis_headerin(&r->info, &r->comment, &r->packet) < 0) return false;
  uint64_t own = PageBytes(r->page);

  // A rejected comment or setup header would leave the codec set-up half filled, which
  // the synthesis layer must never see, so those answers are checked too.
  int taken = 0;
  bool lastPageEnds = ogg_page_eos(&r->page) != 0;
  while (taken < 2) {
    int got;
    while (taken < 2 && (got = ogg_sync_pageout(&r->sync, &r->page)) != 0) {
      if (got < 0) continue;
      if (ogg_stream_pagein(&r->stream, &r->page) != 0) {  // another stream's page
        r->sharesLink = true;
        continue;
      }
      own += PageBytes(r->page);
      lastPageEnds = ogg_page_eos(&r->page) != 0;
      while (taken < 2) {
        const int p = ogg_stream_packetout(&r->stream, &r->packet);
        if (p == 0) break;
        if (p < 0) return false;  // a hole among the headers
        if (vorbis_synthesis_headerin(&r->info, &r->comment, &r->packet) < 0) return false;
        ++taken;
      }
    }
    if (taken < 2 && *fed - own > VORBIS_HEADER_SEARCH_BYTES) return false;
    const uint32_t n = FeedDirect(r);
    *fed += n;
    if (n == 0 && taken < 2) return false;
  }
  // The page that completed the headers may hold audio packets too.
  r->pageOpen = true;
  r->pageEnds = lastPageEnds;
  return true;
}

void ClearSynthesis(VorbisReader* r) {
  if (r->dspReady) vorbis_dsp_clear(&r->dsp);
  r->dspReady = false;
}

// Waits for the synthesis of the batch ahead, if one runs. The wait is repeated rather
// than given up: the thread works on this reader's batches.
void AwaitAhead(VorbisReader* r) {
  if (r->aheadThread == kInvalidThread) return;
  while (!WaitThread(r->aheadThread, 60000)) {
  }
  r->aheadThread = kInvalidThread;
}

void EndPool(VorbisReader* r);

void ClearBatches(VorbisReader* r) {
  AwaitAhead(r);
  EndPool(r);
  for (VorbisBatch*& batch : r->batches) {
    if (!batch) continue;
    for (uint32_t i = 0; i < batch->blocksReady; ++i) vorbis_block_clear(&batch->blocks[i]);
    free(batch->packetBytes);
    free(batch);
    batch = nullptr;
  }
  for (uint32_t w = 0; w < r->workersReady; ++w) vorbis_dsp_clear(&r->workerDsp[w]);
  r->workersReady = 0;
}

// Forgets the steps and packets gathered (the blocks keep their storage for the next).
void DropBatches(VorbisReader* r) {
  AwaitAhead(r);
  for (VorbisBatch* batch : r->batches) {
    if (!batch) continue;
    batch->stepCount = batch->packetCount = batch->packetBytesUsed = 0;
  }
  r->stepNext = 0;
  r->aheadGathered = false;
  r->gatherEnded = false;
}

// Records one step of the gathering; the caller leaves room for it.
void Record(VorbisBatch* b, VorbisStepKind kind, uint32_t slot, int64_t granule) {
  VorbisStep& step = b->steps[b->stepCount++];
  step.kind = kind;
  step.slot = slot;
  step.granule = granule;
}

// Copies packet into the batch. False when there is no memory for its data.
bool KeepPacket(VorbisBatch* b, const ogg_packet& packet) {
  if (packet.bytes < 0 || static_cast<uint64_t>(packet.bytes) > 0xFFFFFFFFu - b->packetBytesUsed) return false;
  const uint32_t bytes = static_cast<uint32_t>(packet.bytes);
  const uint32_t need = b->packetBytesUsed + bytes;
  if (need > b->packetBytesCapacity) {
    uint64_t capacity = b->packetBytesCapacity ? b->packetBytesCapacity : 65536;
    while (capacity < need) capacity *= 2;
    if (capacity > 0xFFFFFFFFu) capacity = need;
    uint8_t* grown = static_cast<uint8_t*>(realloc(b->packetBytes, static_cast<size_t>(capacity)));
    if (!grown) return false;
    b->packetBytes = grown;
    b->packetBytesCapacity = static_cast<uint32_t>(capacity);
  }
  const uint32_t slot = b->packetCount++;
  if (bytes) memcpy(b->packetBytes + b->packetBytesUsed, packet.packet, bytes);
  b->packets[slot] = packet;
  b->packetOffsets[slot] = b->packetBytesUsed;
  b->packetBytesUsed = need;
  Record(b, VORBIS_STEP_PACKET, slot, 0);
  return true;
}

// Runs the libogg side of the decoding loop ahead into batch b, recording its steps, until
// it holds batchPackets packets (or their bytes pass VORBIS_BATCH_PACKET_BYTES) or the
// stream or the file ends. Every pass records at most one step, so the steps cannot fill.
void Gather(VorbisReader* r, VorbisBatch* b) {
  b->stepCount = b->packetCount = b->packetBytesUsed = 0;
  while (b->packetCount < r->batchPackets && b->packetBytesUsed < VORBIS_BATCH_PACKET_BYTES &&
         b->stepCount < VORBIS_BATCH_STEPS) {
    if (r->pageOpen) {
      ogg_packet packet;
      const int p = ogg_stream_packetout(&r->stream, &packet);
      if (p > 0) {
        if (!KeepPacket(b, packet)) {  // out of memory: end with what is gathered
          Record(b, VORBIS_STEP_STREAM_END, 0, 0);
          r->gatherEnded = true;
          break;
        }
        continue;
      }
      if (p < 0) continue;  // a hole: the packet is lost, decoding goes on
      r->pageOpen = false;
      if (r->pageEnds) {
        Record(b, VORBIS_STEP_STREAM_END, 0, 0);
        r->gatherEnded = true;
        break;
      }
    }
    const int got = ogg_sync_pageout(&r->sync, &r->page);
    if (got < 0) continue;  // lost sync: skipped
    if (got > 0) {
      // Only the decoded stream's pages count, its end-of-stream flag included.
      if (ogg_page_serialno(&r->page) == r->serial && ogg_stream_pagein(&r->stream, &r->page) == 0) {
        r->pageOpen = true;
        r->pageEnds = ogg_page_eos(&r->page) != 0;
        Record(b, VORBIS_STEP_PAGE, 0, ogg_page_granulepos(&r->page));
      }
      continue;
    }
    if (FeedFromReadAhead(r) == 0) {
      Record(b, VORBIS_STEP_FILE_END, 0, 0);
      r->gatherEnded = true;
      break;
    }
    Record(b, VORBIS_STEP_FEED, 0, 0);
  }
  for (uint32_t i = 0; i < b->packetCount; ++i) b->packets[i].packet = b->packetBytes + b->packetOffsets[i];
  b->threads = b->packetCount < b->stride ? b->packetCount : b->stride;
}

void SynthesizeShare(void* arg, int worker) {
  VorbisBatch* b = static_cast<VorbisBatch*>(arg);
  for (uint32_t i = static_cast<uint32_t>(worker); i < b->packetCount; i += b->stride)
    b->synthesisResults[i] = vorbis_synthesis(&b->blocks[i], &b->packets[i]);
}

void PoolWorker(void* arg) {
  const VorbisPoolSeat* seat = static_cast<const VorbisPoolSeat*>(arg);
  VorbisReader* r = seat->reader;
  const uint32_t w = seat->worker;
  for (;;) {
    WaitSignal(&r->poolGo[w]);
    VorbisBatch* b = r->poolBatch;
    if (!b) return;
    SynthesizeShare(b, static_cast<int>(w));
    RaiseSignal(&r->poolDone[w]);
  }
}

// Starts the pool's threads; one that cannot start leaves its share to the caller.
void StartPool(VorbisReader* r) {
  r->poolStarted = true;
  r->poolBatch = nullptr;
  for (uint32_t w = 1; w < r->workers; ++w) {
    r->poolSeats[w].reader = r;
    r->poolSeats[w].worker = w;
    if (!InitSignal(&r->poolGo[w]) || !InitSignal(&r->poolDone[w])) continue;
    r->poolThreads[w] = StartThread(PoolWorker, &r->poolSeats[w]);
    r->poolLive[w] = r->poolThreads[w] != kInvalidThread;
  }
}

void EndPool(VorbisReader* r) {
  if (!r->poolStarted) return;
  r->poolBatch = nullptr;
  for (uint32_t w = 1; w < r->workers; ++w) {
    if (r->poolLive[w]) {
      RaiseSignal(&r->poolGo[w]);
      // Repeated rather than given up: the thread uses this reader.
      while (!WaitThread(r->poolThreads[w], 60000)) {
      }
    }
    r->poolLive[w] = false;
    DeleteSignal(&r->poolGo[w]);
    DeleteSignal(&r->poolDone[w]);
  }
  r->poolStarted = false;
}

// Synthesises batch b: share 0 on this thread, the others on the pool's.
void Synthesize(VorbisReader* r, VorbisBatch* b) {
  if (b->threads == 0) return;
  if (b->threads > 1 && !r->poolStarted) StartPool(r);
  r->poolBatch = b;
  for (uint32_t w = 1; w < b->threads; ++w)
    if (r->poolLive[w]) RaiseSignal(&r->poolGo[w]);
  SynthesizeShare(b, 0);
  for (uint32_t w = 1; w < b->threads; ++w) {
    if (r->poolLive[w]) WaitSignal(&r->poolDone[w]);
    else SynthesizeShare(b, static_cast<int>(w));
  }
}

void SynthesizeThread(void* arg) {
  VorbisReader* r = static_cast<VorbisReader*>(arg);
  Synthesize(r, r->batches[r->replayed ^ 1]);
}

// Puts the next batch up for replay: the one synthesised ahead, or (at the start and
// after a rewind) one gathered and synthesised now. Then gathers the one after it and
// starts its synthesis on a thread, unless the gathering has ended.
void NextBatch(VorbisReader* r) {
  if (r->aheadGathered) {
    AwaitAhead(r);
    r->replayed ^= 1;
    r->aheadGathered = false;
  } else {
    Gather(r, r->batches[r->replayed]);
    Synthesize(r, r->batches[r->replayed]);
  }
  r->stepNext = 0;
  // Alone, a thread for the batch ahead only costs its start.
  if (r->gatherEnded || r->workers == 1) return;
  VorbisBatch* ahead = r->batches[r->replayed ^ 1];
  Gather(r, ahead);
  r->aheadGathered = true;
  if (ahead->threads == 0) return;
  r->aheadThread = StartThread(SynthesizeThread, r);
  if (r->aheadThread == kInvalidThread) Synthesize(r, ahead);  // no thread: the work is done all the same
}

// The batch size and the worker count: a batch shrinks where a stream's blocks are huge
// (many channels, long blocks), down to one packet on one thread.
void PlanBatches(VorbisReader* r) {
  const uint64_t blockSamples = static_cast<uint64_t>(r->channels) * static_cast<uint64_t>(vorbis_info_blocksize(&r->info, 1));
  uint64_t packets = blockSamples ? VORBIS_BATCH_SAMPLES / blockSamples : 1;
  if (packets > VORBIS_BATCH_PACKETS) packets = VORBIS_BATCH_PACKETS;
  if (packets < 1) packets = 1;
  r->batchPackets = static_cast<uint32_t>(packets);
  uint32_t workers = static_cast<uint32_t>(ProcessorCount());
  if (workers > VORBIS_MAX_WORKERS) workers = VORBIS_MAX_WORKERS;
  if (workers > r->batchPackets) workers = r->batchPackets;
  if (workers < 1) workers = 1;
  // Alone, a packet is best laid in while its block is still in the cache.
  if (workers == 1) r->batchPackets = 1;
  r->workers = workers;
}

// The worker states and the batches' blocks, made by the first decode (a reader opened
// for its tags alone never needs them). False when memory runs out: whatever was made is
// cleared again.
bool StartBatches(VorbisReader* r) {
  // A seek may come first and decode at half rate: the inverse MDCT a state gets is sized
  // by that flag, and these states must synthesise at full rate, as the stream's does.
  const int halfRate = vorbis_synthesis_halfrate_p(&r->info);
  if (halfRate) vorbis_synthesis_halfrate(&r->info, 0);
  bool ok = true;
  for (uint32_t w = 0; ok && w < r->workers; ++w) {
    ok = vorbis_synthesis_init(&r->workerDsp[w], &r->info) == 0;
    if (ok) r->workersReady = w + 1;
  }
  if (halfRate) vorbis_synthesis_halfrate(&r->info, 1);
  for (VorbisBatch*& batch : r->batches) {
    if (!ok) break;
    batch = static_cast<VorbisBatch*>(calloc(1, sizeof(VorbisBatch)));
    ok = batch != nullptr;
    if (!ok) break;
    batch->stride = r->workers;
    for (uint32_t i = 0; ok && i < r->batchPackets; ++i) {
      ok = vorbis_block_init(&r->workerDsp[i % r->workers], &batch->blocks[i]) == 0;
      if (ok) batch->blocksReady = i + 1;
    }
  }
  if (!ok) {
    ClearBatches(r);
    return false;
  }
  DropBatches(r);
  return true;
}

bool PrepareDecoding(VorbisReader* r) {
  if (r->info.channels < 1 || r->info.rate < static_cast<long>(VORBIS_MIN_RATE)) return false;
  r->channels = static_cast<uint32_t>(r->info.channels);
  r->sampleRate = static_cast<uint32_t>(r->info.rate);
  r->outputBits = 16;
  r->bytesPerFrame = 2 * r->channels;
  r->batchFrames = (VORBIS_BATCH_BYTES / 2) / r->channels;
  uint64_t unit = static_cast<uint64_t>(r->bytesPerFrame) * (r->sampleRate / 4);
  if (unit > VORBIS_UNIT_MAX_BYTES) unit = VORBIS_UNIT_MAX_BYTES / r->bytesPerFrame * r->bytesPerFrame;
  r->deliveryUnit = static_cast<uint32_t>(unit);
  r->stageLimit = kStageLimitUnits * r->deliveryUnit;
  if (r->stageLimit < kStageLimitMin) r->stageLimit = kStageLimitMin;

  if (!KeepTags(r)) return false;
  if (vorbis_synthesis_init(&r->dsp, &r->info) != 0) return false;
  r->dspReady = true;
  PlanBatches(r);

  r->slots = kSlotStep;
  r->stagingBuffer = static_cast<uint8_t*>(calloc(r->slots, r->deliveryUnit));
  if (!r->stagingBuffer) return false;
  r->threshold = (r->slots - 2) * r->deliveryUnit;
  r->pendingEnd = r->pendingPos = 0;
  return true;
}

// Back to the start of the file with a fresh synthesis state. The header packets met
// again are not audio: the synthesis rejects them.
bool Rewind(VorbisReader* r) {
  DropBatches(r);
  r->fileFilled = r->fileUsed = 0;
  ogg_sync_reset(&r->sync);
  ogg_stream_reset(&r->stream);
  ClearSynthesis(r);
  r->pendingEnd = r->pendingPos = 0;
  r->pageOpen = r->pageEnds = false;
  r->granule = 0;
  r->streamEnded = true;  // until the synthesis is back
  if (vorbis_synthesis_init(&r->dsp, &r->info) != 0) return false;
  r->dspReady = true;
  if (!SeekFile(r->file, 0)) return false;
  FeedDirect(r);
  r->streamEnded = false;
  return true;
}

// Stages decoded output from staging offset 0; sets eosFlag. Returns the bytes staged.
uint32_t Stage(VorbisReader* r) {
  r->eosFlag = 0;
  if (r->streamEnded) {
    r->eosFlag = 1;
    return 0;
  }
  if (!r->batches[0] && !StartBatches(r)) {
    r->streamEnded = true;  // out of memory
    r->eosFlag = 1;
    return 0;
  }
  uint32_t len = 0;
  for (;;) {
    float** pcm = nullptr;
    const int n = vorbis_synthesis_pcmout(&r->dsp, &pcm);
    if (n > 0) {
      const uint32_t k = static_cast<uint32_t>(n) < r->batchFrames ? static_cast<uint32_t>(n) : r->batchFrames;
      const uint32_t bytes = k * r->bytesPerFrame;
      if (!Reserve(r, static_cast<uint64_t>(len) + bytes)) {
        r->streamEnded = true;  // out of memory: end with what is staged
        r->eosFlag = 1;
        return len;
      }
      ConvertVorbisFloats(pcm, r->channels, k, r->stagingBuffer + len);
      vorbis_synthesis_read(&r->dsp, static_cast<int>(k));
      len += bytes;
      if (len > r->threshold) Reserve(r, static_cast<uint64_t>(r->slots + kSlotStep) * r->deliveryUnit);
      if (len >= r->stageLimit) return len;
      continue;
    }
    const VorbisBatch* batch = r->batches[r->replayed];
    if (r->stepNext == batch->stepCount) {
      NextBatch(r);  // records at least one step
      continue;
    }
    const VorbisStep& step = batch->steps[r->stepNext];
    switch (step.kind) {
      case VORBIS_STEP_PACKET:
        ++r->stepNext;
        if (batch->synthesisResults[step.slot] == 0) vorbis_synthesis_blockin(&r->dsp, &r->batches[r->replayed]->blocks[step.slot]);
        break;
      case VORBIS_STEP_PAGE:
        ++r->stepNext;
        if (step.granule >= 0) r->granule = step.granule;
        break;
      case VORBIS_STEP_FEED:
        if (len > 0) return len;  // the next call takes the step
        ++r->stepNext;
        break;
      case VORBIS_STEP_FILE_END:  // stays: every later call ends here too
        if (len == 0) r->eosFlag = 1;
        return len;
      case VORBIS_STEP_STREAM_END:
        r->streamEnded = true;
        r->eosFlag = 1;
        return len;
    }
  }
}

int16_t ConvertOne(float f) {
  // The product of a float and 32767 is exact in a double.
  const double v = static_cast<double>(f) * 32767.0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  if (v == v) return static_cast<int16_t>(v);
  return 0;
}

void StoreLe16(uint8_t* o, int16_t s) {
  o[0] = static_cast<uint8_t>(s);
  o[1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
}

#ifdef VSA_VORBIS_SSE2
// ConvertOne on two lanes: the mask clears a not-a-number to 0, the clamp comes before
// the truncation so nothing lands outside 32 bits.
__m128i ConvertTwo(__m128 pair) {
  __m128d v = _mm_mul_pd(_mm_cvtps_pd(pair), _mm_set1_pd(32767.0));
  v = _mm_and_pd(v, _mm_cmpord_pd(v, v));
  v = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(-32768.0)), _mm_set1_pd(32767.0));
  return _mm_cvttpd_epi32(v);
}

// Eight samples from in, as eight 16-bit lanes in order.
__m128i ConvertEight(const float* in) {
  const __m128 a = _mm_loadu_ps(in);
  const __m128 b = _mm_loadu_ps(in + 4);
  const __m128i a32 = _mm_unpacklo_epi64(ConvertTwo(a), ConvertTwo(_mm_movehl_ps(a, a)));
  const __m128i b32 = _mm_unpacklo_epi64(ConvertTwo(b), ConvertTwo(_mm_movehl_ps(b, b)));
  return _mm_packs_epi32(a32, b32);  // in range already: the saturation changes nothing
}
#endif

}  // namespace

void ConvertVorbisFloats(const float* const* pcm, uint32_t channels, uint32_t frames, uint8_t* out) {
  const size_t step = 2 * static_cast<size_t>(channels);
  uint32_t done = 0;
#ifdef VSA_VORBIS_SSE2
  // Little-endian 16-bit lanes are the output's byte order.
  const uint32_t whole = frames & ~7u;
  if (channels == 1) {
    for (; done < whole; done += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done), ConvertEight(pcm[0] + done));
  } else if (channels == 2) {
    for (; done < whole; done += 8) {
      const __m128i left = ConvertEight(pcm[0] + done);
      const __m128i right = ConvertEight(pcm[1] + done);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * done), _mm_unpacklo_epi16(left, right));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * done + 16), _mm_unpackhi_epi16(left, right));
    }
  } else {
    alignas(16) int16_t lanes[8];
    for (; done < whole; done += 8)
      for (uint32_t c = 0; c < channels; ++c) {
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), ConvertEight(pcm[c] + done));
        uint8_t* o = out + done * step + 2 * c;
        for (int i = 0; i < 8; ++i, o += step) StoreLe16(o, lanes[i]);
      }
  }
#endif
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t* o = out + done * step + 2 * c;
    for (uint32_t i = done; i < frames; ++i, o += step) StoreLe16(o, ConvertOne(pcm[c][i]));
  }
}

VorbisReader* VorbisReaderOpen(const char* name) {
  if (!name) return nullptr;
  const FileHandle file = OpenFileForRead(name);
  if (file == kInvalidFile) return nullptr;
  VorbisReader* r = static_cast<VorbisReader*>(calloc(1, sizeof(VorbisReader)));
  if (!r) {
    CloseFile(file);
    return nullptr;
  }
  r->file = file;
  r->fileBuffer = static_cast<uint8_t*>(calloc(VORBIS_FILE_CHUNK_BYTES, 1));

  // The tail window, read first; the scan needs the stream's serial, known later.
  uint8_t tail[VORBIS_TAIL_BYTES];
  uint32_t tailBytes = 0;
  uint64_t size = 0;
  const bool sized = GetFileSize64(file, &size);
  if (sized) {
    const uint32_t want = size < VORBIS_TAIL_BYTES ? static_cast<uint32_t>(size) : VORBIS_TAIL_BYTES;
    if (SeekFile(file, size - want)) tailBytes = ReadFull(file, tail, want);
  }
  uint64_t fed = 0;
  if (!r->fileBuffer || !SeekFile(file, 0) || !ReadHeaders(r, &fed) || !PrepareDecoding(r)) {
    VorbisReaderClose(r);
    return nullptr;
  }
  // A page of the decoded stream wins. A chained file, whose later links have other
  // serials, reports the last end page found; in a link shared with other streams their
  // pages say nothing of this one's length, so its own end page is looked for further back.
  int64_t own, any;
  ScanTail(tail, tailBytes, r->serial, &own, &any);
  if (r->sharesLink) {
    any = -1;
    if (own < 0 && sized && size > tailBytes) {
      own = SearchBackForEnd(r, size);
      if (!SeekFile(file, fed)) {  // back to where the header read stopped
        VorbisReaderClose(r);
        return nullptr;
      }
    }
  }
  const int64_t found = own >= 0 ? own : any;
  r->totalFrames = found > 0 ? found : 0;
  return r;
}

void VorbisReaderClose(VorbisReader* r) {
  if (!r) return;
  free(r->stagingBuffer);
  free(r->fileBuffer);
  for (char* value : r->tagValues) free(value);
  if (r->streamReady) ogg_stream_clear(&r->stream);
  ClearBatches(r);
  ClearSynthesis(r);
  if (r->commentReady) vorbis_comment_clear(&r->comment);
  if (r->infoReady) vorbis_info_clear(&r->info);
  if (r->syncReady) ogg_sync_clear(&r->sync);
  CloseFile(r->file);
  free(r);
}

int32_t VorbisReaderDecode(VorbisReader* r, uint8_t* buffer, uint32_t* bytesOut) {
  uint32_t ignored = 0;
  if (!bytesOut) bytesOut = &ignored;
  *bytesOut = 0;
  if (!r) return 1;
  const uint32_t unit = r->deliveryUnit;
  if (r->pendingEnd != 0) {
    const uint32_t remaining = r->pendingEnd - r->pendingPos;
    if (remaining > unit) {
      if (buffer) memcpy(buffer, r->stagingBuffer + r->pendingPos, unit);
      r->pendingPos += unit;
      *bytesOut = unit;
      return 0;
    }
    if (buffer) memcpy(buffer, r->stagingBuffer + r->pendingPos, remaining);
    r->pendingEnd = r->pendingPos = 0;
    *bytesOut = remaining;
    return static_cast<int32_t>(r->eosFlag);
  }
  const uint32_t len = Stage(r);
  if (buffer && len > unit) {
    memcpy(buffer, r->stagingBuffer, unit);
    r->pendingEnd = len;
    r->pendingPos = unit;
    *bytesOut = unit;
    return 0;
  }
  if (buffer) memcpy(buffer, r->stagingBuffer, len);
  *bytesOut = len;
  return static_cast<int32_t>(r->eosFlag);
}

int64_t VorbisReaderSeek(VorbisReader* r, uint32_t target) {
  if (!r) return 0;
  const int64_t want = target;
  const int64_t framesPerUnit = r->deliveryUnit / r->bytesPerFrame;
  if (r->granule > want - framesPerUnit) {
    if (!Rewind(r)) return 0;
  }
  if (want <= r->granule) return want;
  vorbis_synthesis_halfrate(&r->info, 1);  // refused for very short blocks; then full rate
  int64_t reached = want;
  for (;;) {
    r->pendingEnd = r->pendingPos = 0;
    uint32_t bytes = 0;
    const int32_t end = VorbisReaderDecode(r, nullptr, &bytes);
    if (end) {
      reached = r->granule;
      break;
    }
    if (r->granule >= want) break;
  }
  vorbis_synthesis_halfrate(&r->info, 0);
  return reached;
}

}  // namespace vsa
