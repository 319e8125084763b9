// Frame layer and synthesis of the MPEG audio decoder: headers, frame lengths, the first
// frame's VBR data, the 16-bit conversion, the filterbank against the textbook formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mpeg/frame_layer.h"
#include "mpeg/tables.h"
#include "mpeg/tables_data.h"
#include "tests/unit/test_util.h"

namespace {

using namespace vsa;

struct TablesOnce {
  TablesOnce() { MpegBuildTables(); }
};
TablesOnce gTablesOnce;

std::vector<uint8_t> Header(uint8_t b1, uint8_t b2, uint8_t b3) { return {0xFF, b1, b2, b3}; }

// A frame of the given header with all-zero side information and main data (silence).
std::vector<uint8_t> SilentFrame(uint8_t b1, uint8_t b2, uint8_t b3) {
  std::vector<uint8_t> f = Header(b1, b2, b3);
  FrameHeader h;
  EXPECT_EQ(ParseFrameHeader(f.data(), &h), MPA_OK);
  f.resize(static_cast<size_t>(HeaderFrameBytes(&h)), 0);
  return f;
}

TEST(MpegFrameLayer, HeaderFieldsAndRefusals) {
  FrameHeader h;
  // 0xEB carries the reserved version bits 01 and still decodes as MPEG-2.5 Layer III.
  for (uint8_t b1 : {uint8_t(0xE3), uint8_t(0xEB)}) {
    ASSERT_EQ(ParseFrameHeader(Header(b1, 0x10, 0xC0).data(), &h), MPA_OK);
    EXPECT_EQ(h.version, 3);
    EXPECT_EQ(h.layer, 3);
    EXPECT_EQ(h.crc, 0);
    EXPECT_EQ(h.mode, 3);
    EXPECT_EQ(HeaderSampleRate(&h), 11025u);
  }
  ASSERT_EQ(ParseFrameHeader(Header(0xFA, 0x90, 0x64).data(), &h), MPA_OK);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.crc, 1);
  EXPECT_EQ(h.mode, 1);
  EXPECT_EQ(h.modeExtension, 2);
  EXPECT_EQ(h.emphasis, 0);
  EXPECT_EQ(h.original, 1);

  struct Bad {
    uint8_t b0, b1, b2;
    int rc;
  } cases[] = {
      {0xFE, 0xFB, 0x90, MPA_ERR_SYNC},    // no sync byte
      {0xFF, 0xDB, 0x90, MPA_ERR_SYNC},    // top nibble of byte 1 not E or F
      {0xFF, 0xFB, 0x00, MPA_ERR_HEADER},  // free format
      {0xFF, 0xFB, 0xF0, MPA_ERR_HEADER},  // bit rate index 15
      {0xFF, 0xFB, 0x9C, MPA_ERR_HEADER},  // sampling frequency index 3
      {0xFF, 0xF9, 0x90, MPA_ERR_HEADER},  // layer bits 00
  };
  for (const Bad& c : cases) {
    uint8_t b[4] = {c.b0, c.b1, c.b2, 0x00};
    EXPECT_EQ(ParseFrameHeader(b, &h), c.rc)
        << std::hex << int(c.b0) << " " << int(c.b1) << " " << int(c.b2);
  }
}

TEST(MpegFrameLayer, FrameLengths) {
  struct Case {
    uint8_t b1, b2;
    int bytes;
  } cases[] = {
      {0xFB, 0x90, 417},   // MPEG-1 Layer III 128 kbit/s 44.1 kHz
      {0xFB, 0x92, 418},   // the same with padding
      {0xF3, 0x80, 208},   // MPEG-2 Layer III 64 kbit/s 22.05 kHz
      {0xFF, 0xC4, 384},   // Layer I 384 kbit/s 48 kHz
      {0xE5, 0xE8, 2880},  // Layer II MPEG-2.5 160 kbit/s 8 kHz
      {0xE5, 0xEA, 2881},  // the same with padding
      {0xFF, 0xC6, 388},   // Layer I padding is a 4-byte slot
      {0xE3, 0x10, 52},    // MPEG-2.5 Layer III 8 kbit/s 11.025 kHz
  };
  for (const Case& c : cases) {
    FrameHeader h;
    ASSERT_EQ(ParseFrameHeader(Header(c.b1, c.b2, 0).data(), &h), MPA_OK);
    EXPECT_EQ(HeaderFrameBytes(&h), c.bytes) << std::hex << int(c.b1) << " " << int(c.b2);
  }
}

struct Opened {
  MpegDecoder* d = nullptr;
  MpegStreamInfo info{};
  int rc = -1;
  explicit Opened(const std::vector<uint8_t>& bytes) {
    MpegDecoderCreate(&d);
    rc = MpegDecoderOpen(d, bytes.data(), static_cast<int32_t>(bytes.size()), &info);
  }
  ~Opened() { MpegDecoderFree(d); }
};

void PutBig32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  f[at] = uint8_t(v >> 24);
  f[at + 1] = uint8_t(v >> 16);
  f[at + 2] = uint8_t(v >> 8);
  f[at + 3] = uint8_t(v);
}

TEST(MpegFrameLayer, VbrHeaderPlaces) {
  struct Case {
    const char* what;
    uint8_t b1, b3;  // version/layer/protection byte, mode byte
    size_t at;       // where the tag is written
    const char* tag;
    uint32_t flags;
    int vbr;
    uint32_t frames;
  } cases[] = {
      {"Xing after MPEG-1 stereo side info", 0xFB, 0x44, 36, "Xing", 1, 1, 1000},
      {"Xing with flags 0", 0xFB, 0x44, 36, "Xing", 0, 1, 0},
      {"Info counts as constant bit rate", 0xFB, 0x44, 36, "Info", 1, 0, 1000},
      {"CRC frame: Xing 2 bytes later", 0xFA, 0x44, 38, "Xing", 1, 1, 1000},
      {"MPEG-1 mono: VBRI at 21", 0xFB, 0xC4, 21, "VBRI", 0, 1, 777},
      {"MPEG-2 stereo: Xing at 21", 0xF3, 0x44, 21, "Xing", 1, 1, 55},
      {"MPEG-2 mono: Xing at 13", 0xF3, 0xC4, 13, "Xing", 1, 1, 66},
      {"MPEG-1 mono: Xing at 36 is not looked at", 0xFB, 0xC4, 36, "Xing", 1, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = SilentFrame(c.b1, 0x90, c.b3);
    memcpy(&f[c.at], c.tag, 4);
    if (c.tag[0] == 'V') {
      PutBig32(f, c.at + 14, c.frames);
    } else {
      PutBig32(f, c.at + 4, c.flags);
      PutBig32(f, c.at + 8, c.frames ? c.frames : 1234);
    }
    Opened o(f);
    ASSERT_EQ(o.rc, MPA_OK) << c.what;
    EXPECT_EQ(o.info.vbr, c.vbr) << c.what;
    EXPECT_EQ(o.info.frameCount, c.frames) << c.what;
  }
}

// The first frame of a committed fixture (its "Xing"/"Info" frame).
std::vector<uint8_t> FirstFrame(const char* name, size_t skip = 0) {
  std::vector<uint8_t> bytes = vsa_test::ReadBytes(vsa_test::SourcePath(std::string("tests/fixtures/mpeg/") + name));
  EXPECT_GT(bytes.size(), skip + 4);
  if (bytes.size() <= skip + 4) return {};
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(skip));
  FrameHeader h;
  EXPECT_EQ(ParseFrameHeader(bytes.data(), &h), MPA_OK);
  bytes.resize(static_cast<size_t>(HeaderFrameBytes(&h)));
  return bytes;
}

// Writes delay and padding into the LAME extension at `at` and signs it the way LAME does.
void SetDelayAndPadding(std::vector<uint8_t>* frame, int32_t at, uint32_t delay, uint32_t padding) {
  uint8_t* e = frame->data() + at;
  e[21] = static_cast<uint8_t>(delay >> 4);
  e[22] = static_cast<uint8_t>(((delay & 15) << 4) | (padding >> 8));
  e[23] = static_cast<uint8_t>(padding & 0xFF);
  const uint16_t crc = LameCrc16(frame->data(), static_cast<size_t>(at + 34));
  e[34] = static_cast<uint8_t>(crc >> 8);
  e[35] = static_cast<uint8_t>(crc & 0xFF);
}

TEST(MpegFrameLayer, LameCrcIsTheArcCrc16) {
  // The check value of CRC-16/ARC (polynomial 0x8005 reflected, start 0).
  EXPECT_EQ(LameCrc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xBB3D);
  EXPECT_EQ(LameCrc16(nullptr, 0), 0);
}

TEST(MpegFrameLayer, LameExtensionDelayPaddingAndItsDamage) {
  const std::vector<uint8_t> cbr = FirstFrame("gapless_44k_cbr.mp3");      // MPEG-1 joint: Info at 36
  const std::vector<uint8_t> mono = FirstFrame("gapless_22k_vbr.mp3");     // MPEG-2 mono: Xing at 13
  const std::vector<uint8_t> lavc = FirstFrame("gapless_22k_lavc.mp3", 45);  // behind ffmpeg's ID3v2 tag
  ASSERT_FALSE(cbr.empty() || mono.empty() || lavc.empty());
  ASSERT_EQ(memcmp(lavc.data() + 13, "Info", 4), 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    int32_t available;  // -1: the whole frame
    int status;
    uint32_t delay, padding, frames;
    const char* encoder;
  };
  std::vector<Case> cases = {
      {"LAME, MPEG-1", cbr, -1, ENCODER_DELAY_FOUND, 576, 1288, 32, "LAME3.100"},
      {"LAME, MPEG-2 mono: the CRC ends at its field", mono, -1, ENCODER_DELAY_FOUND, 576, 736, 37, "LAME3.100"},
      {"ffmpeg: the CRC of 190 bytes, its field zero", lavc, -1, ENCODER_DELAY_FOUND, 576, 736, 37, "Lavc59.37"},
      {"cut inside the extension", cbr, 156 + 30, ENCODER_DELAY_CUT_SHORT, 0, 0, 32, ""},
      {"cut inside the Xing frame count", cbr, 36 + 10, ENCODER_DELAY_CUT_SHORT, 0, 0, 0, ""},
      {"cut before the extension's name", cbr, 156 + 2, ENCODER_DELAY_CUT_SHORT, 0, 0, 32, ""},
  };
  Case badCrc = {"a changed padding byte", cbr, -1, ENCODER_DELAY_BAD_CRC, 0, 0, 32, "LAME3.100"};
  badCrc.frame[156 + 23] ^= 0x40;
  cases.push_back(badCrc);
  Case badLavc = {"a changed byte in ffmpeg's header", lavc, -1, ENCODER_DELAY_BAD_CRC, 0, 0, 37, "Lavc59.37"};
  badLavc.frame[13 + 16 + 11] ^= 1;  // a byte of the seek table
  cases.push_back(badLavc);
  Case other = {"another encoder's name", cbr, -1, ENCODER_DELAY_NO_EXTENSION, 0, 0, 32, ""};
  memcpy(other.frame.data() + 156, "GOGO", 4);
  cases.push_back(other);
  Case noFields = {"Xing with flags 0: frame data where an extension would be", mono, -1, ENCODER_DELAY_NO_EXTENSION, 0, 0,
                   0, ""};
  memset(noFields.frame.data() + 13 + 4, 0, 4);
  cases.push_back(noFields);
  Case vbri = {"VBRI header", cbr, -1, ENCODER_DELAY_NO_HEADER, 0, 0, 0, ""};
  memcpy(vbri.frame.data() + 36, "VBRI", 4);
  cases.push_back(vbri);
  Case large = {"largest delay and padding", cbr, -1, ENCODER_DELAY_FOUND, 4095, 4095, 32, "LAME3.100"};
  SetDelayAndPadding(&large.frame, 156, 4095, 4095);
  cases.push_back(large);
  Case layer2 = {"Layer II", SilentFrame(0xFD, 0x94, 0x00), -1, ENCODER_DELAY_NO_HEADER, 0, 0, 0, ""};
  memcpy(layer2.frame.data() + 4, cbr.data() + 36, 200);  // an Info header where Layers I and II keep one
  cases.push_back(layer2);
  Case silent = {"no Xing/Info at all", SilentFrame(0xFB, 0x90, 0x00), -1, ENCODER_DELAY_NO_HEADER, 0, 0, 0, ""};
  cases.push_back(silent);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderDelay e;
    memset(&e, 0x5A, sizeof e);
    // A copy of just the bytes held, so a read past them is caught.
    const size_t held = c.available < 0 ? c.frame.size() : static_cast<size_t>(c.available);
    std::vector<uint8_t> bytes(c.frame.begin(), c.frame.begin() + static_cast<std::ptrdiff_t>(held));
    EXPECT_EQ(ReadEncoderDelay(bytes.data(), static_cast<int32_t>(bytes.size()), &e), c.status);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.delay, c.delay);
    EXPECT_EQ(e.padding, c.padding);
    EXPECT_EQ(e.frameCount, c.frames);
    EXPECT_STREQ(e.encoder, c.encoder);
    if (c.status == ENCODER_DELAY_FOUND) {
      EXPECT_EQ(e.headerFrameBytes, static_cast<int32_t>(c.frame.size()));
      EXPECT_EQ(e.hasByteCount, 1u);
    }
  }
  EncoderDelay e;
  ASSERT_EQ(ReadEncoderDelay(cbr.data(), static_cast<int32_t>(cbr.size()), &e), ENCODER_DELAY_FOUND);
  EXPECT_EQ(e.byteCount, 13791u) << "the whole file";
  ASSERT_EQ(ReadEncoderDelay(lavc.data(), static_cast<int32_t>(lavc.size()), &e), ENCODER_DELAY_FOUND);
  EXPECT_EQ(e.byteCount, 7940u) << "the file without ffmpeg's ID3v2 tag";
  EXPECT_EQ(ReadEncoderDelay(nullptr, 0, &e), ENCODER_DELAY_NO_HEADER);
  EXPECT_EQ(ReadEncoderDelay(cbr.data(), 3, &e), ENCODER_DELAY_NO_HEADER);
}

TEST(MpegFrameLayer, StreamInfoAndOpenChecks) {
  Opened stereo(SilentFrame(0xFB, 0x90, 0x44));
  ASSERT_EQ(stereo.rc, MPA_OK);
  EXPECT_EQ(stereo.info.version, 1);
  EXPECT_EQ(stereo.info.layer, 3);
  EXPECT_EQ(stereo.info.channels, 2);
  EXPECT_EQ(stereo.info.sampleRate, 44100u);
  EXPECT_EQ(stereo.info.bitRate, 128000u);
  EXPECT_EQ(stereo.info.bitsPerSample, 16);
  EXPECT_EQ(stereo.info.maxFrameBytes, 1045u);  // 320 kbit/s plus the padding byte
  EXPECT_EQ(stereo.info.outputBytesPerFrame, 1152u * 2 * 2);

  Opened lsf(SilentFrame(0xF3, 0x80, 0xC4));
  ASSERT_EQ(lsf.rc, MPA_OK);
  EXPECT_EQ(lsf.info.outputBytesPerFrame, 576u * 2);
  EXPECT_EQ(lsf.info.maxFrameBytes, 72u * 160000 / 22050 + 1);

  std::vector<uint8_t> shortBuf = SilentFrame(0xFB, 0x90, 0x44);
  shortBuf.resize(155);
  EXPECT_EQ(Opened(shortBuf).rc, MPA_ERR_SHORT);
  std::vector<uint8_t> freeFormat = SilentFrame(0xFB, 0x90, 0x44);
  freeFormat[2] = 0x00;
  EXPECT_EQ(Opened(freeFormat).rc, MPA_ERR_HEADER);
}

// Decodes frames back to back; returns the result code that ended it.
// The output block starts filled with `fill`; outcomes, when given, gets each frame's.
int DecodeAll(MpegDecoder* d, const std::vector<uint8_t>& bytes, std::vector<uint8_t>* out,
              uint32_t blockBytes, uint8_t fill, std::vector<int>* outcomes = nullptr) {
  size_t pos = 0;
  std::vector<uint8_t> block(blockBytes, fill);
  while (pos < bytes.size()) {
    FrameInput in = {bytes.data() + pos, static_cast<int32_t>(bytes.size() - pos), block.data()};
    FrameResult res;
    int rc = MpegDecoderDecodeFrame(d, &in, &res);
    if (rc != MPA_OK) return rc;
    if (outcomes) outcomes->push_back(res.outcome);
    out->insert(out->end(), block.begin(), block.end());
    pos += static_cast<size_t>(res.frameBytes);
  }
  return MPA_OK;
}

TEST(MpegFrameLayer, SilentStreamAndReservoirAtStart) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 6; ++i) {
    std::vector<uint8_t> f = SilentFrame(0xFB, 0x90, 0x44);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  {
    Opened o(stream);
    ASSERT_EQ(o.rc, MPA_OK);
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeAll(o.d, stream, &out, o.info.outputBytesPerFrame, 0x55), MPA_OK);
    ASSERT_EQ(out.size(), 6u * 4608);
    for (uint8_t b : out) ASSERT_EQ(b, 0);
  }
  // The first frame points 100 bytes back: it has nothing to decode, so it is silence (not
  // what the output block held before) and says so; the following frames decode.
  stream[4] = 100 >> 1;
  stream[5] = (100 & 1) << 7;
  {
    Opened o(stream);
    ASSERT_EQ(o.rc, MPA_OK);
    std::vector<uint8_t> out;
    std::vector<int> outcomes;
    EXPECT_EQ(DecodeAll(o.d, stream, &out, o.info.outputBytesPerFrame, 0x55, &outcomes), MPA_OK);
    ASSERT_EQ(out.size(), 6u * 4608);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(outcomes, std::vector<int>({MPA_FRAME_NO_RESERVOIR, MPA_FRAME_DECODED, MPA_FRAME_DECODED,
                                          MPA_FRAME_DECODED, MPA_FRAME_DECODED, MPA_FRAME_DECODED}));
  }
}

TEST(MpegFrameLayer, DecodeFrameErrorsAndScanMode) {
  std::vector<uint8_t> f = SilentFrame(0xFB, 0x90, 0x44);
  Opened o(f);
  ASSERT_EQ(o.rc, MPA_OK);
  std::vector<uint8_t> block(o.info.outputBytesPerFrame, 0x77);
  FrameResult res;
  FrameInput in = {f.data(), 4, block.data()};
  EXPECT_EQ(MpegDecoderDecodeFrame(o.d, &in, &res), MPA_ERR_SHORT);
  in.available = 416;
  EXPECT_EQ(MpegDecoderDecodeFrame(o.d, &in, &res), MPA_ERR_FRAME);
  EXPECT_EQ(res.frameBytes, 417);
  std::vector<uint8_t> freeFormat = f;
  freeFormat[2] = 0x00;
  in = {freeFormat.data(), 417, block.data()};
  EXPECT_EQ(MpegDecoderDecodeFrame(o.d, &in, &res), MPA_ERR_HEADER);

  // Scan mode reports lengths from 8 bytes and leaves the output alone.
  MpegDecoderSetScanMode(o.d, 1);
  in = {f.data(), static_cast<int32_t>(o.info.maxFrameBytes), block.data()};
  ASSERT_EQ(MpegDecoderDecodeFrame(o.d, &in, &res), MPA_OK);
  EXPECT_EQ(res.frameBytes, 417);
  EXPECT_EQ(res.outputBytes, 4608);
  EXPECT_EQ(res.outcome, MPA_FRAME_SCANNED);
  EXPECT_EQ(block[0], 0x77);
  MpegDecoderSetScanMode(o.d, 0);
  in = {f.data(), 417, block.data()};
  ASSERT_EQ(MpegDecoderDecodeFrame(o.d, &in, &res), MPA_OK);
  EXPECT_EQ(block[0], 0);
}

TEST(MpegSynthesis, SixteenBitConversion) {
  struct Case {
    float in;
    int out;
  } cases[] = {{32767.99f, 32767},        {-40000.0f, -32768}, {-0.9f, 0},  {1.9f, 1},
               {1.25f * 32768.0f, 32767}, {-32768.0f, -32768}, {-1.5f, -1}, {NAN, -32768}};
  for (const Case& c : cases) EXPECT_EQ(ConvertSample16(c.in), c.out) << c.in;
}

// The filterbank as the standard writes it: a 1024-value V vector, matrixing with
// cos((16 + i)(2k + 1) pi / 64), and the window over U.
struct TextbookSynthesis {
  std::vector<double> v = std::vector<double>(1024, 0.0);
  void Slot(const float* s, double* out) {
    for (int i = 1023; i >= 64; --i) v[i] = v[i - 64];
    for (int i = 0; i < 64; ++i) {
      double sum = 0;
      for (int k = 0; k < 32; ++k) sum += cos((16 + i) * (2 * k + 1) * M_PI / 64.0) * s[k];
      v[i] = sum;
    }
    double u[512];
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 32; ++j) {
        u[i * 64 + j] = v[i * 128 + j];
        u[i * 64 + 32 + j] = v[i * 128 + 96 + j];
      }
    for (int j = 0; j < 32; ++j) {
      double sum = 0;
      for (int i = 0; i < 16; ++i) sum += u[j + 32 * i] * Window(j + 32 * i);
      out[j] = sum;
    }
  }
  // D itself, recovered from the folded table: lo taps j < 16 of even slots.
  static double Window(int n);
};

double gWindow[512];
void BuildWindowFromData() {
  // Slot q holds D[32q + j] (even q) or -D[32q + j] (odd q) for j 1..15 in its lo taps, and
  // -D[32q + 32 - j] in its hi taps; output 16 and output 0 of odd slots sit apart.
  for (int q = 0; q < 16; ++q) {
    const float* lo = kSynthesisWindow + 32 * q;
    const float* hi = lo + 16;
    for (int j = 1; j < 16; ++j) {
      gWindow[32 * q + j] = (q % 2 == 0) ? lo[j] : -lo[j];
      gWindow[32 * q + 32 - j] = -hi[j];
    }
    gWindow[32 * q] = (q % 2 == 0) ? lo[0] : -kSynthesisWindow[512 + q / 2];
    gWindow[32 * q + 16] = (q % 2 == 1) ? -hi[0] : 0.0;
  }
}
double TextbookSynthesis::Window(int n) { return gWindow[n]; }

TEST(MpegSynthesis, MatchesTextbookFilterbank) {
  BuildWindowFromData();
  // Spot values of the standard's window, to pin the folding the reference reads back.
  EXPECT_EQ(gWindow[256], 1.144989013671875);
  EXPECT_EQ(gWindow[1], -0.0000152587890625);
  EXPECT_NEAR(gWindow[224], -0.572036743, 1e-9);
  EXPECT_NEAR(gWindow[48], 0.0, 0.01);

  // DCT against its definition.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  float x[32], y[32];
  for (float& v : x) v = dist(rng);
  SynthesisDct32(x, y);
  for (int m = 0; m < 32; ++m) {
    double ref = 0;
    for (int k = 0; k < 32; ++k) ref += x[k] * cos(m * (2 * k + 1) * M_PI / 64.0);
    EXPECT_NEAR(y[m], ref, 0.02) << m;
  }

  SynthesisState st;
  memset(&st, 0, sizeof st);
  SynthesisSetOutput(&st, 16);
  SynthesisReset(&st);
  TextbookSynthesis ref;
  // The output path truncates toward zero and clips: wherever the exact value lies clear
  // of an integer (float rounding cannot carry it across), the sample must be exactly
  // trunc(value), clipped. The last granules are loud enough to clip both ways.
  int worst = 0, mismatches = 0, checked = 0, clippedHigh = 0, clippedLow = 0;
  for (int g = 0; g < 8; ++g) {
    std::vector<float> block(18 * 32);
    for (float& v : block) v = dist(rng) * (g < 6 ? 4.0f : 60.0f);
    uint8_t out[18 * 32 * 2];
    SynthesiseGranuleMono(&st, block.data(), out);
    for (int t = 0; t < 18; ++t) {
      double expect[32];
      ref.Slot(&block[32 * t], expect);
      for (int j = 0; j < 32; ++j) {
        int16_t got = int16_t(out[2 * (32 * t + j)] | (out[2 * (32 * t + j) + 1] << 8));
        double e = std::min(32767.0, std::max(-32768.0, std::trunc(expect[j])));
        worst = std::max(worst, std::abs(got - int(e)));
        double frac = std::fabs(expect[j] - std::trunc(expect[j]));
        bool clipped = expect[j] > 32768.5 || expect[j] < -32769.5;
        if (clipped || (frac > 0.1 && frac < 0.9)) {
          ++checked;
          mismatches += got != int(e);
        }
        clippedHigh += expect[j] > 32768.5;
        clippedLow += expect[j] < -32769.5;
      }
    }
  }
  EXPECT_LE(worst, 1);
  EXPECT_EQ(mismatches, 0) << "of " << checked;
  EXPECT_GT(checked, 18 * 32 * 8 / 2);
  EXPECT_GT(clippedHigh, 0);
  EXPECT_GT(clippedLow, 0);
}

TEST(MpegSynthesis, StereoGranuleInterleavesAndKeepsOwnOffsets) {
  SynthesisState st;
  memset(&st, 0, sizeof st);
  SynthesisSetOutput(&st, 16);
  SynthesisReset(&st);
  std::vector<float> block(18 * 32, 0.0f);
  for (int t = 0; t < 18; ++t) block[32 * t + 2] = 3000.0f;
  std::vector<uint8_t> out(18 * 32 * 4, 0xAB);
  SynthesiseGranuleStereo(&st, block.data(), out.data(), 1);
  EXPECT_EQ(st.ringOffset[1], (512 - 18 * 32 % 512) % 512);
  EXPECT_EQ(st.ringOffset[0], 0);
  bool anyRight = false;
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_EQ(out[i], 0xAB);  // channel 0's samples untouched
    EXPECT_EQ(out[i + 1], 0xAB);
    anyRight |= out[i + 2] != 0 || out[i + 3] != 0;
  }
  EXPECT_TRUE(anyRight);
  // A silent granule on a fresh ring gives silence.
  std::vector<float> silent(18 * 32, 0.0f);
  SynthesiseGranuleStereo(&st, silent.data(), out.data(), 0);
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_EQ(out[i], 0);
    EXPECT_EQ(out[i + 1], 0);
  }
}

// The Layer I/II routine reads one column per channel and subband; it must give what the
// Layer III routines give for the same subband samples, both channels stepping one common
// offset.
TEST(MpegSynthesis, FrameRoutineMatchesGranuleRoutines) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> dist(-2000.0f, 2000.0f);
  const int slots = 36;
  std::vector<float> columns(slots * 64), left(slots * 32), right(slots * 32);
  for (int t = 0; t < slots; ++t)
    for (int i = 0; i < 32; ++i) {
      left[32 * t + i] = dist(rng);
      right[32 * t + i] = dist(rng);
      columns[i * slots + t] = left[32 * t + i];
      columns[(32 + i) * slots + t] = right[32 * t + i];
    }
  SynthesisState a, b;
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  SynthesisReset(&a);
  SynthesisReset(&b);
  std::vector<uint8_t> outA(slots * 32 * 4), outB(slots * 32 * 4);
  SynthesiseFrameColumns(&a, columns.data(), slots, 2, outA.data());
  for (int g = 0; g < 2; ++g) {
    SynthesiseGranuleStereo(&b, &left[g * 18 * 32], &outB[g * 18 * 128], 0);
    SynthesiseGranuleStereo(&b, &right[g * 18 * 32], &outB[g * 18 * 128], 1);
  }
  EXPECT_EQ(outA, outB);
  EXPECT_EQ(a.ringOffset[0], b.ringOffset[1]);

  // One channel, and the 12 slots of Layer I.
  for (int n : {36, 12}) {
    for (int t = 0; t < n; ++t)
      for (int i = 0; i < 32; ++i) columns[i * n + t] = left[32 * t + i];
    SynthesisReset(&a);
    SynthesisReset(&b);
    std::vector<uint8_t> monoA(n * 64), monoB(36 * 64);
    SynthesiseFrameColumns(&a, columns.data(), n, 1, monoA.data());
    for (int g = 0; g < 2; ++g)
      SynthesiseGranuleMono(&b, &left[g * 18 * 32], &monoB[g * 18 * 64]);
    EXPECT_TRUE(std::equal(monoA.begin(), monoA.end(), monoB.begin())) << n << " slots";
  }
}

}  // namespace
