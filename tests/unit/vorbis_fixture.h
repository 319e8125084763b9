// Ogg Vorbis fixtures made in the tests with libvorbisenc, and the reference decoding
// through libvorbisfile that the plug-in's output is compared with.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vsa_test {

typedef std::vector<uint8_t> Bytes;

struct VorbisPlan {
  int channels = 2;
  long rate = 44100;
  float quality = 0.1f;  // -0.1 .. 1.0
  uint32_t frames = 44100;
  int serial = 1;
  uint32_t seed = 1;  // varies the signal
  // Comment entries as raw bytes ("KEY=value"); values may hold zero bytes.
  std::vector<Bytes> comments;
  // When set, the comment header packet as it is, in place of the library's (whose
  // packer grows its buffer 256 bytes at a time: slow for a megabyte under the sanitizers).
  Bytes commentHeader;
};

// The stream's pages, each a complete Ogg page.
std::vector<Bytes> EncodeVorbisPages(const VorbisPlan& plan);
Bytes JoinPages(const std::vector<Bytes>& pages);
Bytes EncodeVorbis(const VorbisPlan& plan);
// Pages of two streams interleaved after both streams' first pages.
Bytes Multiplex(const std::vector<Bytes>& first, const std::vector<Bytes>& second);
// The same for any number of streams: every first page in order, then one page of each
// stream in turn.
Bytes Interleave(const std::vector<std::vector<Bytes>>& streams);
// Pages of a made-up stream of another codec: a beginning packet "\x80other", then
// packets of packetBytes noise bytes, each flushed to pages of its own, granules
// granuleStep apart; the last page ends the stream.
std::vector<Bytes> OtherStreamPages(int serial, uint32_t packets, uint32_t packetBytes, int64_t granuleStep);
// The pages of file whose serial is serial, in order: one logical stream on its own.
Bytes PagesOfSerial(const Bytes& file, int serial);
// A comment header packet: type 3, "vorbis", a vendor string, the entries, framing bit.
Bytes CommentHeader(const std::vector<Bytes>& entries);
// "KEY=" followed by the value bytes.
Bytes CommentEntry(const char* key, const Bytes& value);
// Writes a new identification header sample rate into the first page and mends its CRC.
Bytes WithRate(Bytes file, uint32_t rate);

// One float sample as 16 bits: x 32767 in extended precision, truncated toward zero,
// clamped; not-a-number gives 0.
int16_t ReferenceSample(float v);
// libvorbisfile's float output of the first link, converted to 16-bit little-endian
// interleaved samples by ReferenceSample.
Bytes ReferencePcm(const std::string& path);
struct ReferenceInfo {
  int channels = 0;
  long rate = 0;
  long nominalBitRate = 0;
  int64_t firstLinkFrames = 0;
  int64_t lastLinkFrames = 0;  // frames of the last link of a chained file
  int links = 0;
};
ReferenceInfo ReferenceFacts(const std::string& path);

}  // namespace vsa_test
