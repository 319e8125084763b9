/*
 * Encodes generated samples to FLAC in memory and then edits the result byte by byte. EncodeFlac
 * hands libFLAC a set of callbacks that share one Sink, a growable buffer with a file position, so
 * the encoder can go back over what it has written. ExpectedPcm turns the same samples into the
 * bytes to compare with a decoder's output. The STREAMINFO edits use fixed offsets, so they need a
 * native stream with that block first. The Ogg functions walk pages by their own headers, and
 * checksums have to be redone after a page's bytes change.
 */
#include "tests/unit/flac_fixture.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vsa_test {

std::vector<int32_t> FlacTestSignal(uint32_t channels, uint32_t bitsPerSample, uint32_t frames, uint32_t seed) {
  // Held in 64 bits so that a depth of 32 neither overflows the shift nor the sums below. For 16
  // bits, top is 32767 and bottom is -32768.
  const int64_t top = (int64_t{1} << (bitsPerSample - 1)) - 1;
  const int64_t bottom = -top - 1;
  std::vector<int32_t> out(static_cast<size_t>(frames) * channels);
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      // Advances once per sample with unsigned wraparound, so the same arguments give the same
      // noise.
      state = state * 1664525u + 1013904223u;
      const double tone = std::sin(i * 0.01 * (c + 1)) * 0.9 * static_cast<double>(top);
      // At 16 bits this is a remainder of 0 to 4095 less 2047, so -2047 to 2048. The + 1 keeps the
      // divisor above zero at small depths: at 4 bits top / 8 is 0 and the noise is 0.
      const int64_t noise = static_cast<int64_t>(state >> 8) % (top / 8 + 1) - top / 16;
      int64_t v = static_cast<int64_t>(tone) + noise;
      // Hits frames 5, 1002, 1999 and so on, with top in even channels and bottom in odd ones. A
      // signal of fewer than 6 frames has none of these.
      if (i % 997 == 5) v = (c & 1) ? bottom : top;  // the extremes, now and then
      if (v > top) v = top;
      if (v < bottom) v = bottom;
      out[static_cast<size_t>(i) * channels + c] = static_cast<int32_t>(v);
    }
  }
  return out;
}

namespace {

struct Sink {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                     uint32_t, void* data) {
  Sink* s = static_cast<Sink*>(data);
  // Grows the buffer only when the write runs past its end. After a Seek backwards, the bytes are
  // overwritten in place and everything behind them is kept.
  if (s->position + bytes > s->bytes.size()) s->bytes.resize(s->position + bytes);
  memcpy(s->bytes.data() + s->position, buffer, bytes);
  s->position += bytes;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  static_cast<Sink*>(data)->position = static_cast<size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

// The Ogg encoder reads its first page back to rewrite STREAMINFO at the end.
FLAC__StreamEncoderReadStatus Read(const FLAC__StreamEncoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  Sink* s = static_cast<Sink*>(data);
  // A position beyond the end counts as nothing left, where a plain subtraction would wrap to a
  // huge size.
  const size_t left = s->position < s->bytes.size() ? s->bytes.size() - s->position : 0;
  if (left == 0) return FLAC__STREAM_ENCODER_READ_STATUS_END_OF_STREAM;
  if (*bytes > left) *bytes = left;
  memcpy(buffer, s->bytes.data() + s->position, *bytes);
  s->position += *bytes;
  return FLAC__STREAM_ENCODER_READ_STATUS_CONTINUE;
}

FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<Sink*>(data)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

}  // namespace

std::vector<uint8_t> EncodeFlac(const FlacPlan& plan, const std::vector<int32_t>& interleaved) {
  Sink sink;
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  if (!e) return {};
  FLAC__StreamMetadata* comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  bool ok = comments != nullptr;
  // Entries are set by hand: libFLAC's own setters refuse values that are not UTF-8,
  // and the tests need Shift-JIS and UTF-16 ones.
  ok = ok && FLAC__metadata_object_vorbiscomment_resize_comments(comments, static_cast<uint32_t>(plan.comments.size()));
  for (size_t i = 0; ok && i < plan.comments.size(); ++i) {
    const std::string& c = plan.comments[i];
    FLAC__StreamMetadata_VorbisComment_Entry& entry = comments->data.vorbis_comment.comments[i];
    // The metadata object owns its entries and releases them with free, so the replacement must
    // come from malloc.
    free(entry.entry);
    entry.entry = static_cast<FLAC__byte*>(malloc(c.size() + 1));
    if (!entry.entry) return {};
    memcpy(entry.entry, c.data(), c.size());
    // The terminating zero is not part of the entry, so the length leaves it out.
    entry.entry[c.size()] = 0;
    entry.length = static_cast<FLAC__uint32>(c.size());
    // The resize already counted the 4-byte length field of each entry, so only the text is added:
    // "TITLE=A" adds 7.
    comments->length += entry.length;
  }
  // Counts whole frames; leftover samples that do not fill one are not encoded. The channel count
  // must not be zero.
  const uint32_t frames = static_cast<uint32_t>(interleaved.size() / plan.channels);
  // libFLAC accepts settings only before init, so init comes last, and the chain stops at the
  // first refusal. The encoder keeps a pointer to the comments, which must therefore outlive the
  // encoding.
  ok = ok && FLAC__stream_encoder_set_channels(e, plan.channels) &&
       FLAC__stream_encoder_set_bits_per_sample(e, plan.bitsPerSample) &&
       FLAC__stream_encoder_set_sample_rate(e, plan.sampleRate) && FLAC__stream_encoder_set_compression_level(e, 5) &&
       FLAC__stream_encoder_set_streamable_subset(e, false) &&
       FLAC__stream_encoder_set_blocksize(e, plan.blockSize) &&
       FLAC__stream_encoder_set_total_samples_estimate(e, frames) &&
       FLAC__stream_encoder_set_metadata(e, &comments, 1) &&
       (plan.ogg ? FLAC__stream_encoder_init_ogg_stream(e, Read, Write, Seek, Tell, nullptr, &sink)
                 : FLAC__stream_encoder_init_stream(e, Write, Seek, Tell, nullptr, &sink)) ==
           FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  if (ok) {
    ok = frames == 0 || FLAC__stream_encoder_process_interleaved(e, interleaved.data(), frames);
    // Called even if processing failed, hence its place before && ok. It flushes the last partial
    // block and goes back to update STREAMINFO, so the sink is complete only after it.
    ok = FLAC__stream_encoder_finish(e) && ok;
  }
  FLAC__stream_encoder_delete(e);
  if (comments) FLAC__metadata_object_delete(comments);
  if (!ok) return {};
  return sink.bytes;
}

std::vector<uint8_t> ExpectedPcm(const std::vector<int32_t>& interleaved, uint32_t bitsPerSample) {
  std::vector<uint8_t> out;
  const uint32_t width = bitsPerSample / 8;
  out.reserve(interleaved.size() * width);
  for (int32_t s : interleaved) {
    if (width == 1) {
      // Moves the signed range to unsigned: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
      out.push_back(static_cast<uint8_t>(s + 128));
      continue;
    }
    const uint32_t u = static_cast<uint32_t>(s);
    for (uint32_t b = 0; b < width; ++b) out.push_back(static_cast<uint8_t>(u >> (8 * b)));
  }
  return out;
}

std::vector<uint8_t> ExpectedPcm(const std::vector<int32_t>& interleaved, uint32_t bits, uint32_t containerBits) {
  std::vector<int32_t> shifted(interleaved.size());
  // Shifted as unsigned because left-shifting a negative value is not portable. A 12-bit -1 in a
  // 16-bit container becomes -16. The container must be at least as wide as the sample.
  for (size_t i = 0; i < interleaved.size(); ++i)
    shifted[i] = static_cast<int32_t>(static_cast<uint32_t>(interleaved[i]) << (containerBits - bits));
  return ExpectedPcm(shifted, containerBits);
}

size_t FlacAudioOffset(const std::vector<uint8_t>& file) {
  if (file.size() < 4 || memcmp(file.data(), "fLaC", 4) != 0) return 0;
  size_t at = 4;
  while (at + 4 <= file.size()) {
    const bool last = file[at] & 0x80;
    // The big-endian length excludes the 4-byte header: 00 00 22 is 34, which takes the offset
    // from 4 to 42.
    const size_t length = (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    at += 4 + length;
    // An offset equal to the file size is accepted: metadata with no audio after it.
    if (last) return at <= file.size() ? at : 0;
  }
  return 0;
}

std::vector<uint8_t> DropStreamInfo(const std::vector<uint8_t>& file) {
  // STREAMINFO is the first block: 4 header bytes and 34 of data.
  std::vector<uint8_t> out(file.begin(), file.begin() + 4);
  out.insert(out.end(), file.begin() + 4 + 4 + 34, file.end());
  return out;
}

// STREAMINFO data starts at byte 8: block sizes (4), frame sizes (6), then 20 bits of
// rate, 3 of channels - 1, 5 of bits - 1 and 36 of total frames.
void PatchStreamInfoRate(std::vector<uint8_t>& file, uint32_t rate) {
  // 44100 is 0xAC44, stored as 0A, C4 and a high nibble of 4. The low nibble of byte 20 belongs to
  // the channels and depth and is kept.
  file[18] = static_cast<uint8_t>(rate >> 12);
  file[19] = static_cast<uint8_t>(rate >> 4);
  file[20] = static_cast<uint8_t>((file[20] & 0x0F) | ((rate & 0x0F) << 4));
}

void PatchStreamInfoTotal(std::vector<uint8_t>& file, uint64_t total) {
  // The upper 4 of the 36 bits share byte 21 with the depth; higher bits of total are dropped.
  file[21] = static_cast<uint8_t>((file[21] & 0xF0) | ((total >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) file[22 + i] = static_cast<uint8_t>(total >> (24 - 8 * i));
}

void PatchStreamInfoBits(std::vector<uint8_t>& file, uint32_t bits) {
  // The 5-bit code straddles two bytes: 24 bits gives 23, binary 10111, so 1 goes into the lowest
  // bit of byte 20 and 0111 into the top of byte 21.
  const uint32_t code = bits - 1;
  file[20] = static_cast<uint8_t>((file[20] & 0xFE) | (code >> 4));
  file[21] = static_cast<uint8_t>((file[21] & 0x0F) | ((code & 0x0F) << 4));
}

std::vector<size_t> OggPageStarts(const std::vector<uint8_t>& file) {
  std::vector<size_t> starts;
  size_t at = 0;
  while (at + 27 <= file.size() && memcmp(&file[at], "OggS", 4) == 0) {
    const size_t segments = file[at + 26];
    if (at + 27 + segments > file.size()) break;
    size_t body = 0;
    // The segment table adds up to the body size: entries 255, 255 and 10 make 520 bytes, and a
    // page of 27 + 3 + 520 = 550.
    for (size_t i = 0; i < segments; ++i) body += file[at + 27 + i];
    const size_t end = at + 27 + segments + body;
    if (end > file.size()) break;
    starts.push_back(at);
    at = end;
  }
  return starts;
}

void FixOggChecksums(std::vector<uint8_t>& file) {
  // Only whole pages are listed, so the reads below stay inside the file.
  for (size_t start : OggPageStarts(file)) {
    const size_t segments = file[start + 26];
    size_t bytes = 27 + segments;
    for (size_t i = 0; i < segments; ++i) bytes += file[start + 27 + i];
    memset(&file[start + 22], 0, 4);
    // CRC-32 of the page with the field zeroed: polynomial 0x04C11DB7, not reflected, start 0.
    uint32_t crc = 0;
    for (size_t i = 0; i < bytes; ++i) {
      crc ^= static_cast<uint32_t>(file[start + i]) << 24;
      for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    // Stored least significant byte first, unlike the big-endian STREAMINFO fields.
    for (int i = 0; i < 4; ++i) file[start + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
  }
}

}  // namespace vsa_test
