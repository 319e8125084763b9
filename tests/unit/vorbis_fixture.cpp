// Ogg Vorbis fixtures and their reference decoding.
#include "tests/unit/vorbis_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

namespace vsa_test {

namespace {

// Makes Ogg Vorbis streams in memory from a plan and decodes files through libvorbisfile to get
// the values to compare with. Encoding drives libvorbis and libogg and copies out each page as it
// appears, because an ogg_page only points into the stream's own buffers. Whole pages are then the
// unit that joining, interleaving and filtering work on, while the comment and rate helpers build
// or patch raw header bytes. The signal depends only on the plan, since the noise generator is
// seeded from it.
Bytes PageBytes(const ogg_page& page) {
  Bytes out(page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
  return out;
}

// Sines near full scale with a little noise, so some decoded samples pass 1.0 and clip.
float Sample(const VorbisPlan& plan, uint32_t frame, int channel, uint32_t* noise) {
  *noise = *noise * 1664525u + 1013904223u;
  const double t = static_cast<double>(frame) / static_cast<double>(plan.rate);
  // Each channel gets its own pitch: with seed 1, channel 0 is 257 Hz and channel 1 is 477 Hz.
  const double f = 220.0 * (channel + 1) + 37.0 * plan.seed;
  // The upper 24 bits scale to 0 up to just under 1, so the noise lies between -0.1 and 0.1 and
  // the sum peaks near 1.07.
  const double n = (static_cast<double>(*noise >> 8) / 16777216.0 - 0.5) * 0.2;
  return static_cast<float>(0.97 * sin(2.0 * M_PI * f * t) + n);
}

}  // namespace

// Both clamps come before the cast, so the value fits int16_t: 0.5 becomes 16383.5 and then 16383,
// while -1.0 gives -32767 because the scale is 32767.
int16_t ReferenceSample(float v) {
  const long double x = static_cast<long double>(v) * 32767.0L;
  // Only not-a-number differs from itself.
  if (!(x == x)) return 0;
  if (x >= 32767.0L) return 32767;
  if (x <= -32768.0L) return -32768;
  return static_cast<int16_t>(static_cast<long>(x));  // truncates toward zero
}

// Returns no pages when the encoder refuses the plan's channels, rate or quality.
std::vector<Bytes> EncodeVorbisPages(const VorbisPlan& plan) {
  std::vector<Bytes> pages;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, plan.channels, plan.rate, plan.quality) != 0) {
    vorbis_info_clear(&vi);
    return pages;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  for (const Bytes& entry : plan.comments) {
    // The library copies by strlen: add a placeholder of the same length, then put the
    // real bytes (zero bytes included) in its place.
    std::string placeholder(entry.size(), 'x');
    vorbis_comment_add(&vc, placeholder.c_str());
    // The add has already raised vc.comments, so the new entry is the last one. Its stored length
    // came from the placeholder and equals entry.size().
    memcpy(vc.user_comments[vc.comments - 1], entry.data(), entry.size());
  }
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, plan.serial);
  ogg_packet id, comment, setup;
  vorbis_analysis_headerout(&vd, &vc, &id, &comment, &setup);
  // The identification header alone on the first page, the other two after it.
  ogg_page page;
  ogg_stream_packetin(&os, &id);
  while (ogg_stream_flush(&os, &page) != 0) pages.push_back(PageBytes(page));
  if (!plan.commentHeader.empty()) {
    // ogg_stream_packetin copies the packet, so the plan's bytes are only read and need to live no
    // longer than that call.
    comment.packet = const_cast<unsigned char*>(plan.commentHeader.data());
    comment.bytes = static_cast<long>(plan.commentHeader.size());
  }
  ogg_stream_packetin(&os, &comment);
  // The flush after this packet closes the page, as Vorbis in Ogg needs audio to start on a fresh
  // one.
  ogg_stream_packetin(&os, &setup);
  while (ogg_stream_flush(&os, &page) != 0) pages.push_back(PageBytes(page));

  uint32_t noise = plan.seed * 7919u;
  uint32_t done = 0;
  bool eos = false;
  // Ends only when the page carrying the end-of-stream flag has been stored, not when the input
  // runs out.
  while (!eos) {
    const uint32_t chunk = 1024;
    // The default 44100 frames go in as 43 chunks of 1024, one of 68, and then 0.
    const uint32_t n = plan.frames - done < chunk ? plan.frames - done : chunk;
    if (n == 0) {
      // Writing zero samples tells libvorbis that the input is over, so it marks the final packet
      // as the end of the stream.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      // Frames are the outer loop because the channels draw from one noise sequence; swapping the
      // loops would change the signal.
      for (uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < plan.channels; ++c) buffer[c][i] = Sample(plan, done + i, c, &noise);
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      // No packet is taken here, because the bitrate manager hands them out below.
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        // Unlike the header flushes, this waits for a reasonably full page, so several packets can
        // share one.
        while (ogg_stream_pageout(&os, &page) != 0) {
          pages.push_back(PageBytes(page));
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  // The teardown runs from the users to what they use: the block before the DSP state, and
  // vorbis_info last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return pages;
}

Bytes JoinPages(const std::vector<Bytes>& pages) {
  Bytes out;
  for (const Bytes& p : pages) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes EncodeVorbis(const VorbisPlan& plan) { return JoinPages(EncodeVorbisPages(plan)); }

Bytes Multiplex(const std::vector<Bytes>& first, const std::vector<Bytes>& second) {
  return Interleave({first, second});
}

Bytes Interleave(const std::vector<std::vector<Bytes>>& streams) {
  // All beginning-of-stream pages lead; then the rest alternate.
  Bytes out;
  for (const std::vector<Bytes>& s : streams)
    if (!s.empty()) out.insert(out.end(), s[0].begin(), s[0].end());
  // Streams of 3 and 2 pages come out as A0 B0 A1 B1 A2; a stream that has run out is passed over,
  // and a round that adds nothing ends the loop.
  for (size_t i = 1;; ++i) {
    bool any = false;
    for (const std::vector<Bytes>& s : streams)
      if (i < s.size()) out.insert(out.end(), s[i].begin(), s[i].end()), any = true;
    if (!any) return out;
  }
}

std::vector<Bytes> OtherStreamPages(int serial, uint32_t packets, uint32_t packetBytes, int64_t granuleStep) {
  std::vector<Bytes> pages;
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  const char kFirst[] = "\x80other";
  Bytes body(kFirst, kFirst + sizeof kFirst - 1);
  uint32_t noise = static_cast<uint32_t>(serial) * 2654435761u;
  // Runs packets + 1 times, counting the beginning packet; with packets at 0, that one packet both
  // begins and ends the stream.
  for (uint32_t i = 0; i <= packets; ++i) {
    if (i > 0) {
      body.resize(packetBytes);
      for (uint8_t& b : body) noise = noise * 1664525u + 1013904223u, b = static_cast<uint8_t>(noise >> 24);
    }
    ogg_packet packet;
    memset(&packet, 0, sizeof packet);
    // The packet borrows body, which can be refilled next round because libogg copies it.
    packet.packet = body.data();
    packet.bytes = static_cast<long>(body.size());
    packet.b_o_s = i == 0;
    packet.e_o_s = i == packets;
    packet.granulepos = static_cast<ogg_int64_t>(i) * granuleStep;
    packet.packetno = i;
    ogg_stream_packetin(&os, &packet);
    ogg_page page;
    while (ogg_stream_flush(&os, &page) != 0) pages.push_back(PageBytes(page));
  }
  ogg_stream_clear(&os);
  return pages;
}

// Stops at the first position that does not hold a complete page, so a cut-off tail is dropped and
// earlier matches are kept.
Bytes PagesOfSerial(const Bytes& file, int serial) {
  Bytes out;
  size_t at = 0;
  while (at + 27 <= file.size() && memcmp(&file[at], "OggS", 4) == 0) {
    const size_t segments = file[at + 26];
    if (at + 27 + segments > file.size()) break;
    // The page is the fixed header, the segment table and the sum of its entries: segments of 255
    // and 10 give 27 + 2 + 265 = 294 bytes.
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i) length += file[at + 27 + i];
    if (at + length > file.size()) break;
    // The top byte is widened to unsigned before its shift, so a serial with the high bit set,
    // such as a negative one, still compares equal.
    const uint32_t s = file[at + 14] | file[at + 15] << 8 | file[at + 16] << 16 | static_cast<uint32_t>(file[at + 17]) << 24;
    if (s == static_cast<uint32_t>(serial)) out.insert(out.end(), file.begin() + at, file.begin() + at + length);
    at += length;
  }
  return out;
}

Bytes CommentHeader(const std::vector<Bytes>& entries) {
  Bytes out = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  const auto put32 = [&out](size_t v) {
    // Lowest byte first, as Vorbis stores lengths: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const char vendor[] = "vsa tests";
  put32(sizeof vendor - 1);
  out.insert(out.end(), vendor, vendor + sizeof vendor - 1);
  put32(entries.size());
  for (const Bytes& e : entries) {
    put32(e.size());
    out.insert(out.end(), e.begin(), e.end());
  }
  out.push_back(1);
  return out;
}

Bytes CommentEntry(const char* key, const Bytes& value) {
  Bytes out(key, key + strlen(key));
  out.push_back('=');
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Works on its own copy, and gives it back unchanged when it is too short to hold the rate.
Bytes WithRate(Bytes file, uint32_t rate) {
  // First page: 27-byte header, its segment table, then the 30-byte identification
  // packet whose rate sits at offset 12.
  if (file.size() < 27) return file;
  // Byte 26 counts the segments; with one segment the header is 28 bytes and the rate occupies
  // bytes 40 to 43.
  const size_t headerLen = 27 + file[26];
  const size_t rateAt = headerLen + 12;
  if (file.size() < rateAt + 4) return file;
  for (int i = 0; i < 4; ++i) file[rateAt + i] = static_cast<uint8_t>(rate >> (8 * i));
  size_t bodyLen = 0;
  for (size_t i = 0; i < file[26]; ++i) bodyLen += file[27 + i];
  // The page only points into file, so the checksum call writes the new CRC straight into the
  // returned bytes.
  ogg_page page;
  page.header = file.data();
  page.header_len = static_cast<long>(headerLen);
  page.body = file.data() + headerLen;
  page.body_len = static_cast<long>(bodyLen);
  ogg_page_checksum_set(&page);
  return file;
}

// Empty when the file cannot be opened; a decoding error ends the output with what was gathered so
// far.
Bytes ReferencePcm(const std::string& path) {
  Bytes out;
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return out;
  const int channels = ov_info(&vf, 0)->channels;
  for (;;) {
    float** pcm = nullptr;
    int section = 0;
    const long n = ov_read_float(&vf, &pcm, 4096, &section);
    // Zero is the end and a negative count an error. A nonzero section is the next link of a
    // chained file, whose channel count may differ from the one read above.
    if (n <= 0 || section != 0) break;
    for (long i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) {
        const int16_t s = ReferenceSample(pcm[c][i]);
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      }
  }
  // Closes the file too, since ov_fopen opened it.
  ov_clear(&vf);
  return out;
}

// Keeps the zero defaults when the file cannot be opened.
ReferenceInfo ReferenceFacts(const std::string& path) {
  ReferenceInfo facts;
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return facts;
  const vorbis_info* info = ov_info(&vf, 0);
  facts.channels = info->channels;
  facts.rate = info->rate;
  facts.nominalBitRate = info->bitrate_nominal;
  facts.links = static_cast<int>(ov_streams(&vf));
  facts.firstLinkFrames = ov_pcm_total(&vf, 0);
  // With a single link this is link 0 again, so both frame counts agree.
  facts.lastLinkFrames = ov_pcm_total(&vf, facts.links - 1);
  ov_clear(&vf);
  return facts;
}

}  // namespace vsa_test
