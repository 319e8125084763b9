// vsatool report as a command: the figures of made WAVE files in text and JSON, the
// verdicts on the lame fixtures (white noise as FLAC, through lame at 128 and 320 kbit/s
// and back to FLAC) and on an MP3 itself, the exit codes, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/unit/test_util.h"
#include "tools/commands.h"

#include "tools/report.cpp"

namespace {

const double kPi = 3.14159265358979323846;

struct ReportRun {
  int rc;
  std::string out, err;
};

ReportRun Report(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = {"report"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const std::string outPath = vsa_test::ScratchPath("report-out.txt");
  FILE* out = fopen(outPath.c_str(), "w+b");
  EXPECT_NE(out, nullptr);
  testing::internal::CaptureStderr();
  ReportRun r;
  r.rc = vsa::RunReportTo(static_cast<int>(args.size()), argv.data(), out);
  r.err = testing::internal::GetCapturedStderr();
  fclose(out);
  const std::vector<uint8_t> bytes = vsa_test::ReadBytes(outPath);
  r.out.assign(bytes.begin(), bytes.end());
  return r;
}

// The text after "KEY": up to the end of its value (a number, null, true/false or a
// string), the first such key in the object.
std::string JsonField(const std::string& json, const std::string& key, size_t from = 0) {
  const size_t at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return "(missing)";
  const size_t start = at + key.size() + 4;
  if (json[start] == '"') return json.substr(start, json.find('"', start + 1) - start + 1);
  return json.substr(start, json.find_first_of(",\n}", start) - start);
}

double JsonNumber(const std::string& json, const std::string& key, size_t from = 0) {
  const std::string v = JsonField(json, key, from);
  char* end = nullptr;
  const double d = strtod(v.c_str(), &end);
  EXPECT_TRUE(end != v.c_str() && *end == 0) << key << " = " << v;
  return d;
}

std::vector<uint8_t> Pcm16(const std::vector<double>& samples) {
  std::vector<uint8_t> bytes;
  for (double v : samples) {
    long code = lround(v * 32768.0);
    code = code > 32767 ? 32767 : code < -32768 ? -32768 : code;
    vsa_test::PutU16(bytes, static_cast<uint32_t>(code) & 0xFFFF);
  }
  return bytes;
}

std::string WriteWave(const char* name, uint16_t channels, uint32_t rate, const std::vector<double>& samples) {
  const std::string path = vsa_test::ScratchPath(name);
  EXPECT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, channels, rate, 16, Pcm16(samples))));
  return path;
}

// A stereo tone at -23 dBFS in both channels (like Tech 3341's first case, shortened), with
// the right channel's last samples held at full scale. 997 Hz rather than 1 kHz: the
// rounding errors of a tone of a whole number of samples a period would repeat as
// harmonics up to half the rate.
TEST(Report, FiguresOfAToneAsTextAndJson) {
  const uint32_t rate = 48000;
  std::vector<double> s;
  const double a = pow(10.0, -23.0 / 20);
  for (uint32_t n = 0; n < rate * 5; ++n) {
    const double v = a * sin(2 * kPi * 997 * n / rate);
    s.push_back(v);
    s.push_back(n >= rate * 5 - 4 ? -1.0 : v);
  }
  const std::string path = WriteWave("report-tone.wav", 2, rate, s);

  const ReportRun json = Report({path, "--json"});
  ASSERT_EQ(json.rc, 0) << json.err;
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
  EXPECT_EQ(JsonField(json.out, "codec"), "\"WAVE\"");
  EXPECT_EQ(JsonField(json.out, "lossy"), "false");
  EXPECT_EQ(JsonField(json.out, "sample_rate"), "48000");
  EXPECT_EQ(JsonField(json.out, "channels"), "2");
  EXPECT_EQ(JsonField(json.out, "frames"), "240000");
  EXPECT_NEAR(JsonNumber(json.out, "integrated_lufs"), -23.0, 0.1);
  // The clipped samples lift the last 400 ms block a little.
  EXPECT_NEAR(JsonNumber(json.out, "max_momentary_lufs"), -23.0, 0.4);
  EXPECT_NEAR(JsonNumber(json.out, "max_short_term_lufs"), -23.0, 0.1);
  EXPECT_NEAR(JsonNumber(json.out, "range_lu"), 0.0, 0.1);
  // Each channel alone is a mono programme 3 dB below the pair.
  EXPECT_NEAR(JsonNumber(json.out, "integrated_lufs", json.out.find("\"channels\": [")), -26.0, 0.1);
  // Overall, then each channel.
  const size_t channels = json.out.find("\"channels\": [");
  ASSERT_NE(channels, std::string::npos);
  EXPECT_EQ(JsonNumber(json.out, "sample_peak_dbfs"), 0.0);
  EXPECT_EQ(JsonField(json.out, "clipped_samples"), "4");
  EXPECT_EQ(JsonField(json.out, "clipped_runs"), "1");
  EXPECT_NEAR(JsonNumber(json.out, "sample_peak_dbfs", channels), -23.0, 0.01);
  EXPECT_NEAR(JsonNumber(json.out, "true_peak_dbtp", channels), -23.0, 0.05);
  EXPECT_NEAR(JsonNumber(json.out, "rms_dbfs", channels), -23.0 - 3.01, 0.01);
  EXPECT_NEAR(JsonNumber(json.out, "dc_offset", channels), 0.0, 1e-5);
  EXPECT_EQ(JsonField(json.out, "clipped_samples", channels), "0");
  const size_t right = json.out.find("\"sample_peak_dbfs\"", json.out.find("\"bandwidth_hz\"", channels));
  EXPECT_EQ(JsonField(json.out, "clipped_samples", right), "4");
  // A tone is no full-band signal, and no lossy edge either.
  EXPECT_EQ(JsonField(json.out, "verdict"), "\"band_limited\"");
  EXPECT_LT(JsonNumber(json.out, "effective_hz"), 2000);

  const ReportRun text = Report({path});
  ASSERT_EQ(text.rc, 0) << text.err;
  EXPECT_NE(text.out.find("format: WAVE, 48000 Hz, 16-bit, 2 channels, 0:05.000 (240000 frames)\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("                          overall   channel 1   channel 2\n"), std::string::npos);
  EXPECT_NE(text.out.find("sample peak (dBFS)           0.00      -23.00        0.00\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("clipped runs                    1           0           1\n"), std::string::npos);
  EXPECT_NE(text.out.find("loudness (LUFS)             -23.0       -26.0       -26.0\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nverdict: band-limited: "), std::string::npos);
}

// Silence and files shorter than the windows: what is undefined is null in JSON and n/a
// (or -inf for the level of silence) in text, never a number made up.
TEST(Report, UndefinedFiguresOfSilenceAndShortFiles) {
  const std::string silence = WriteWave("report-silence.wav", 2, 44100, std::vector<double>(2 * 44100 * 4, 0.0));
  ReportRun r = Report({silence, "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  for (const char* key : {"sample_peak_dbfs", "true_peak_dbtp", "rms_dbfs", "bandwidth_hz", "integrated_lufs",
                          "range_lu", "max_momentary_lufs", "max_short_term_lufs", "effective_hz", "fall_db"})
    EXPECT_EQ(JsonField(r.out, key), "null") << key;
  EXPECT_EQ(JsonField(r.out, "dc_offset"), "0.00000000");
  EXPECT_EQ(JsonField(r.out, "verdict"), "\"no_signal\"");
  r = Report({silence});
  EXPECT_NE(r.out.find("sample peak (dBFS)           -inf        -inf        -inf\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("loudness (LUFS)               n/a         n/a         n/a\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bandwidth (Hz)                n/a         n/a         n/a\n"), std::string::npos);
  EXPECT_NE(r.out.find("verdict: n/a: "), std::string::npos);

  // 1000 frames: shorter than a 400 ms block and than one transform frame.
  std::vector<double> shortTone;
  for (int n = 0; n < 1000; ++n) shortTone.push_back(0.5 * sin(2 * kPi * 440 * n / 44100.0));
  r = Report({WriteWave("report-short.wav", 1, 44100, shortTone), "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NEAR(JsonNumber(r.out, "sample_peak_dbfs"), -6.02, 0.05);
  EXPECT_EQ(JsonField(r.out, "integrated_lufs"), "null");
  EXPECT_EQ(JsonField(r.out, "max_momentary_lufs"), "null");
  EXPECT_EQ(JsonField(r.out, "effective_hz"), "null");
  EXPECT_EQ(JsonField(r.out, "verdict"), "\"no_signal\"");
}

// The committed lame fixtures: the original noise reaches half the rate; through lame at
// 128 and 320 kbit/s the encoder's low-pass gives it away, with exit status 3.
TEST(Report, VerdictsOnNoiseThroughLame) {
  struct Case {
    const char* file;
    int rc;
    const char* verdict;
    double lowHz, highHz;
    const char* rates;  // "null" or the JSON string
  };
  const Case cases[] = {
      {"noise.flac", 0, "\"full_bandwidth\"", 21000, 22050, "null"},
      {"noise_lame128.flac", 3, "\"likely_lossy\"", 16000, 17500, "\"112 to 128 kbit/s\""},
      {"noise_lame320.flac", 3, "\"likely_lossy\"", 19500, 21000, "\"256 to 320 kbit/s\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ReportRun r = Report({vsa_test::SourcePath(std::string("tests/fixtures/report/") + c.file), "--json"});
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_EQ(JsonField(r.out, "codec"), "\"FLAC\"");
    EXPECT_EQ(JsonField(r.out, "verdict"), c.verdict);
    const double hz = JsonNumber(r.out, "effective_hz");
    EXPECT_GE(hz, c.lowHz);
    EXPECT_LE(hz, c.highHz);
    EXPECT_EQ(JsonField(r.out, "typical_bit_rates"), c.rates);
    printf("  %s: %.0f Hz, %s, fall %s dB\n", c.file, hz, c.verdict, JsonField(r.out, "fall_db").c_str());
  }
  // An MP3 is lossy by itself, and says so without the exit status of a disguised one.
  const ReportRun mp3 = Report({vsa_test::SourcePath("tests/fixtures/mpeg/m1_44k_stereo.mp3")});
  EXPECT_EQ(mp3.rc, 0) << mp3.err;
  EXPECT_NE(mp3.out.find("format: MPEG audio, "), std::string::npos) << mp3.out;
  EXPECT_NE(mp3.out.find("\nverdict: the file itself is lossy (MPEG audio)"), std::string::npos) << mp3.out;
}

// Bad input ends with one line and exit 1, or (a file cut short, a header that claims more
// than the file holds) with the figures of what the file holds.
TEST(Report, BadInputGetsOneLineOrTheFiguresOfWhatIsThere) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // empty: no file at all
    const char* fileName;
  };
  std::vector<uint8_t> noise = vsa_test::ReadBytes(vsa_test::SourcePath("tests/fixtures/report/noise.flac"));
  std::vector<uint8_t> cutFlac(noise.begin(), noise.begin() + noise.size() / 2);
  std::vector<uint8_t> random(5000);
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(i * 7919 >> 3);
  std::vector<uint8_t> claims = vsa_test::MakeWave(1, 1, 44100, 16, std::vector<uint8_t>(20000, 0x11));
  claims[40] = 0xFF;  // the data chunk's size: far more than the file holds
  claims[41] = 0xFF;
  claims[42] = 0x0F;
  std::vector<uint8_t> noData = vsa_test::MakeWave(1, 1, 44100, 16, {});
  std::vector<uint8_t> wide = vsa_test::MakeWave(1, 2000, 8000, 8, std::vector<uint8_t>(2000 * 10, 0x80));
  const Case cases[] = {
      {"missing", {}, "report-missing.wav"},
      {"not a WAVE file", random, "report-random.wav"},
      {"no data", noData, "report-nodata.wav"},
      {"a FLAC file cut in half", cutFlac, "report-cut.flac"},
      {"a data chunk larger than the file", claims, "report-claims.wav"},
      {"an MP3 of garbage", random, "report-garbage.mp3"},
      {"2000 channels", wide, "report-wide.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = vsa_test::ScratchPath(c.fileName);
    vsa::DeleteFileAt(path.c_str());
    if (!c.bytes.empty()) {
      ASSERT_TRUE(vsa_test::WriteBytes(path, c.bytes));
    }
    const ReportRun r = Report({path, "--json"});
    if (r.rc == 1) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.find("vsatool report: "), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_TRUE(r.rc == 0 || r.rc == 3) << r.rc;
      EXPECT_EQ(r.out.front(), '{') << r.out;
    }
    if (!c.bytes.empty()) {
      EXPECT_EQ(vsa_test::ReadBytes(path), c.bytes) << "the input was written";
    }
    printf("  %s: exit %d %s", c.name, r.rc, r.rc == 1 ? r.err.c_str() : "\n");
  }
  // The ones that must be refused, and the one that must be measured.
  EXPECT_EQ(Report({vsa_test::ScratchPath("report-missing.wav")}).rc, 1);
  EXPECT_EQ(Report({vsa_test::ScratchPath("report-random.wav")}).rc, 1);
  EXPECT_EQ(Report({vsa_test::ScratchPath("report-wide.wav")}).err,
            "vsatool report: too many channels for a report: 2000 (at most 1024)\n");
  const ReportRun claimed = Report({vsa_test::ScratchPath("report-claims.wav"), "--json"});
  EXPECT_EQ(claimed.rc, 0);
  EXPECT_EQ(JsonField(claimed.out, "frames"), "10000");
}

// The same samples through the conversion (FLAC) and read directly (the WAVE file that
// vsatool convert makes of it): the same figures, whatever the way in.
TEST(Report, AConvertedFileReadsAsItsWaveCopy) {
  const std::string flac = vsa_test::SourcePath("tests/fixtures/report/noise_lame128.flac");
  const std::string wave = vsa_test::ScratchPath("report-copy.wav");
  std::vector<std::string> args = {"convert", flac, wave};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  ASSERT_EQ(vsa::RunConvert(3, argv.data()), 0) << testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStderr();
  ReportRun a = Report({flac, "--json"});
  ReportRun b = Report({wave, "--json"});
  EXPECT_EQ(a.rc, 3);
  EXPECT_EQ(b.rc, 3);
  // All but the name and the codec.
  auto figures = [](const std::string& json) { return json.substr(json.find("\"lossy\"")); };
  EXPECT_EQ(figures(a.out), figures(b.out));
}

// With --gapless an MP3 is measured over the encoder's input's frames alone: its length is
// the source's, and its peak and loudness are those of the source within the coding error.
TEST(Report, GaplessMp3ReadsOverItsSourcesLength) {
  const std::string mp3 = vsa_test::SourcePath("tests/fixtures/mpeg/gapless_44k_cbr.mp3");
  const std::string source = vsa_test::SourcePath("tests/fixtures/mpeg/gapless_44k_source.wav");
  const ReportRun plain = Report({mp3, "--json"});
  const ReportRun gapless = Report({mp3, "--json", "--gapless"});
  const ReportRun original = Report({source, "--json", "--gapless"});
  ASSERT_EQ(plain.rc, 0) << plain.err;
  ASSERT_EQ(gapless.rc, 0) << gapless.err;
  ASSERT_EQ(original.rc, 0) << original.err;
  EXPECT_EQ(JsonField(original.out, "frames"), "35000");
  EXPECT_EQ(JsonField(gapless.out, "frames"), JsonField(original.out, "frames"));
  EXPECT_NE(JsonField(plain.out, "frames"), JsonField(original.out, "frames"));
  EXPECT_NEAR(JsonNumber(gapless.out, "integrated_lufs"), JsonNumber(original.out, "integrated_lufs"), 0.5);
}

// Full scale by layout: the largest and the smallest code of each integer width, and 1.0
// or beyond in float, are clipped; one code less is not.
TEST(Report, ClippedSamplesOfEachLayout) {
  struct Case {
    const char* name;
    uint16_t tag, bits;
    std::vector<uint8_t> data;  // mono samples: 3 at full scale, then 1 just below
    const char* peak;           // sample_peak_dbfs
  };
  const Case cases[] = {
      {"8-bit", 1, 8, {255, 0, 255, 254}, "0.00"},
      {"16-bit", 1, 16, {0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0xFE, 0x7F}, "0.00"},
      {"24-bit", 1, 24, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFE, 0xFF, 0x7F}, "0.00"},
      {"32-bit float", 3, 32, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
                               0x7F, 0x3F}, "6.02"},  // 1.0, -2.0, 1.0, 0.996
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = vsa_test::ScratchPath("report-clip.wav");
    ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(c.tag, 1, 8000, c.bits, c.data)));
    const ReportRun r = Report({path, "--json"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(JsonField(r.out, "clipped_samples"), "3");
    EXPECT_EQ(JsonField(r.out, "clipped_runs"), "1");
    EXPECT_EQ(JsonField(r.out, "sample_peak_dbfs"), c.peak);
    EXPECT_EQ(JsonField(r.out, "float"), c.tag == 3 ? "true" : "false");
  }
}

TEST(Report, UsageAndOptions) {
  ReportRun r = Report({});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "vsatool report: usage: vsatool report IN [--json] [--gapless]\n");
  r = Report({"a.wav", "b.wav"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "vsatool report: unexpected argument: b.wav\n");
  r = Report({"a.wav", "--jsonx"});
  EXPECT_EQ(r.err, "vsatool report: unknown option: --jsonx\n");
  r = Report({"--help"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "");
}

// On Windows a name comes in the system's code page; the JSON has it in UTF-8.
TEST(Report, AJapaneseNameIsUtf8InJson) {
#ifndef _WIN32
  GTEST_SKIP() << "Linux names are UTF-8 already (JsonStringsAreUtf8 covers them)";
#else
  if (vsa::PathCodePage() != vsa::kCodePageShiftJis) GTEST_SKIP() << "not a Japanese system code page";
  const std::string path = vsa_test::ScratchPath("一覧表.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 1, 8000, 16, std::vector<uint8_t>(2000, 0))));
  const ReportRun r = Report({path, "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\xE4\xB8\x80\xE8\xA6\xA7\xE8\xA1\xA8.wav\""), std::string::npos) << r.out;
#endif
}

TEST(Report, JsonStringsAreUtf8) {
  EXPECT_EQ(vsa::JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
  EXPECT_EQ(vsa::JsonString("\xE4\xB8\x80.wav"), "\"\xE4\xB8\x80.wav\"");  // 一
  EXPECT_EQ(vsa::JsonString("\x88\xEA.wav"), "\"\\ufffd\\ufffd.wav\"");     // Shift-JIS bytes
  EXPECT_EQ(vsa::JsonString("\xED\xA0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // a surrogate
  EXPECT_EQ(vsa::JsonString("\xE4\xB8"), "\"\\ufffd\\ufffd\"");               // cut short
}

}  // namespace
