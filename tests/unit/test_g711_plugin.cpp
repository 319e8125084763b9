// The G.711 plug-in: the two laws' values, and A-law and µ-law WAVE files converted as sox
// decodes them, in the plain and the extensible format.
#include "formats/g711_plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/conversion.h"
#include "host/registry.h"
#include "platform/platform.h"
#include "tests/unit/test_util.h"

namespace {

using namespace vsa;
using Bytes = std::vector<uint8_t>;

// The payload of a file's data chunk (empty without one).
Bytes DataOf(const Bytes& wave) {
  for (size_t at = 12; at + 8 <= wave.size();) {
    const uint32_t size = wave[at + 4] | wave[at + 5] << 8 | wave[at + 6] << 16 | static_cast<uint32_t>(wave[at + 7]) << 24;
    if (memcmp(&wave[at], "data", 4) == 0) {
      const size_t end = at + 8 + size < wave.size() ? at + 8 + size : wave.size();
      return Bytes(wave.begin() + static_cast<long>(at) + 8, wave.begin() + static_cast<long>(end));
    }
    at += 8 + size + (size & 1);
  }
  return Bytes();
}

uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

TEST(G711, TheLawsValues) {
  // The values the laws fix: their smallest steps, their ends and µ-law's two zeros.
  EXPECT_EQ(ALawToLinear(0xD5), 8);
  EXPECT_EQ(ALawToLinear(0x55), -8);
  EXPECT_EQ(ALawToLinear(0xAA), 32256);
  EXPECT_EQ(ALawToLinear(0x2A), -32256);
  EXPECT_EQ(MuLawToLinear(0xFF), 0);
  EXPECT_EQ(MuLawToLinear(0x7F), 0);
  EXPECT_EQ(MuLawToLinear(0xFE), 8);
  EXPECT_EQ(MuLawToLinear(0x80), 32124);
  EXPECT_EQ(MuLawToLinear(0x00), -32124);
  // Each law is odd (the sign bit mirrors the value) and grows with its magnitude code.
  for (int c = 0; c < 128; ++c) {
    SCOPED_TRACE(c);
    const uint8_t aPositive = static_cast<uint8_t>((c ^ 0x55) | 0x80), aNegative = static_cast<uint8_t>(c ^ 0x55);
    EXPECT_EQ(ALawToLinear(aPositive), -ALawToLinear(aNegative));
    EXPECT_EQ(MuLawToLinear(static_cast<uint8_t>(c | 0x80)), -MuLawToLinear(static_cast<uint8_t>(c)));
    if (c > 0) {
      EXPECT_GT(ALawToLinear(aPositive), ALawToLinear(static_cast<uint8_t>(((c - 1) ^ 0x55) | 0x80)));
      // µ-law sends the code inverted: the positive magnitude grows as the byte falls.
      EXPECT_GT(MuLawToLinear(static_cast<uint8_t>(0xFF - c)), MuLawToLinear(static_cast<uint8_t>(0x100 - c)));
    }
  }
}

class G711Conversion : public ::testing::Test {
 protected:
  void SetUp() override { RegisterPlugins(); }
  void TearDown() override {
    UnregisterPlugins();
    for (const std::string& f : cleanup_) DeleteFileAt(f.c_str());
  }
  // Converts the file of these bytes; the converted WAVE's bytes, empty when it failed.
  Bytes Convert(const std::string& name, const Bytes& bytes, bool g711 = true) {
    const std::string in = vsa_test::ScratchPath(name);
    const std::string out = vsa_test::ScratchPath("g711-out.wav");
    cleanup_.push_back(in);
    cleanup_.push_back(out);
    EXPECT_TRUE(vsa_test::WriteBytes(in, bytes));
    DeleteFileAt(out.c_str());
    EXPECT_EQ(NeedsConversion(in.c_str()), g711 ? 1 : 0) << "G.711 goes through the conversion";
    if (!ConvertToWave(in.c_str(), out.c_str())) return Bytes();
    return vsa_test::ReadBytes(out);
  }
  std::vector<std::string> cleanup_;
};

TEST_F(G711Conversion, FilesDecodeAsSoxDecodesThem) {
  struct Case {
    const char* file;
    const char* reference;
    uint16_t channels;
  };
  const Case cases[] = {{"alaw_mono.wav", "alaw_mono_decoded.wav", 1}, {"ulaw_stereo.wav", "ulaw_stereo_decoded.wav", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes coded = vsa_test::ReadBytes(vsa_test::SourcePath(std::string("tests/fixtures/g711/") + c.file));
    const Bytes reference =
        vsa_test::ReadBytes(vsa_test::SourcePath(std::string("tests/fixtures/g711/") + c.reference));
    ASSERT_FALSE(coded.empty());
    ASSERT_FALSE(reference.empty());
    const Bytes converted = Convert(c.file, coded);
    ASSERT_GT(converted.size(), 44u);
    EXPECT_EQ(Le16(converted, 20), 1) << "plain integer PCM";
    EXPECT_EQ(Le16(converted, 22), c.channels);
    EXPECT_EQ(Le16(converted, 34), 16);
    const Bytes want = DataOf(reference);
    ASSERT_EQ(want.size(), DataOf(coded).size() * 2);
    EXPECT_EQ(DataOf(converted), want);
  }
}

TEST_F(G711Conversion, TheExtensibleFormAndWhatIsNotG711) {
  const Bytes coded = DataOf(vsa_test::ReadBytes(vsa_test::SourcePath("tests/fixtures/g711/alaw_mono.wav")));
  ASSERT_FALSE(coded.empty());
  Bytes want;
  for (uint8_t b : coded) {
    const uint16_t v = static_cast<uint16_t>(ALawToLinear(b));
    want.push_back(static_cast<uint8_t>(v));
    want.push_back(static_cast<uint8_t>(v >> 8));
  }
  // The extensible header names the law in its sub-format.
  EXPECT_EQ(DataOf(Convert("ext.wav", vsa_test::MakeWave(0xFFFE, 1, 8000, 8, coded, 6))), want);
  // µ-law the same way decodes by the other law.
  Bytes mu = DataOf(Convert("extmu.wav", vsa_test::MakeWave(0xFFFE, 1, 8000, 8, coded, 7)));
  ASSERT_EQ(mu.size(), want.size());
  EXPECT_EQ(static_cast<int16_t>(Le16(mu, 0)), MuLawToLinear(coded[0]));
  // Two bytes a sample is no G.711 stream: nothing opens it, nothing is converted.
  EXPECT_TRUE(Convert("wide.wav", vsa_test::MakeWave(6, 1, 8000, 16, coded), false).empty());
}

}  // namespace
