// vsatool render: arguments, errors, replacing the output only after success, and a
// picture identical to the one the window saves after the same steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/bitmap_export.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "analysis/analysis_state.h"
#include "platform/platform.h"
#include "tests/unit/png_reader.h"
#include "tests/unit/sparse_wave.h"
#include "tests/unit/test_util.h"
#include "tools/commands.h"
// vsatool's sources are not part of the core library; the command is built in here.
#include "tools/render.cpp"

namespace {

int RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), "render");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return vsa::RunRender(static_cast<int>(args.size()), argv.data());
}

// A stereo 16-bit file: a tone left, a quieter one right.
std::string StereoWave() {
  std::string path = vsa_test::ScratchPath("render-in.wav");
  std::vector<uint8_t> data;
  for (int j = 0; j < 30000; ++j) {
    vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(30000 * std::sin(j * 0.11))));
    vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(9000 * std::sin(j * 0.37))));
  }
  EXPECT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 2, 44100, 16, data)));
  return path;
}

// The window's road to the same picture: start-up at the standard client size, the empty
// display, the open, then one command at a time, each followed by a repaint.
std::vector<uint8_t> WindowPicture(const std::string& in, bool enlarged, int widthLog2, int window, int channel,
                                   int level, int position) {
  vsa::DisplayStartup();
  vsa::ResizeRaster(vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
  vsa::Repaint();
  EXPECT_TRUE(vsa::OpenAnalysis(in.c_str()));
  auto change = [](void (*edit)(vsa::AnalysisSettings&, int), int v) {
    vsa::AnalysisSettings s = vsa::GetSettings();
    edit(s, v);
    vsa::SetSettings(s);
    vsa::Repaint();
  };
  if (enlarged) {
    vsa::ResizeRaster(vsa::ENLARGED_VIEW_WIDTH, vsa::ENLARGED_VIEW_HEIGHT);
    vsa::Repaint();  // the size change paints once with the old layout
    change([](vsa::AnalysisSettings& s, int) { s.enlarged = 1; }, 0);
  }
  change([](vsa::AnalysisSettings& s, int v) { s.widthLog2 = v; }, widthLog2);
  change([](vsa::AnalysisSettings& s, int v) { s.window = v; }, window);
  change([](vsa::AnalysisSettings& s, int v) { s.channel = v; }, channel);
  vsa::SetLevelGain(level);
  vsa::Repaint();
  vsa::SetPosition(position);
  vsa::Repaint();
  std::string path = vsa_test::ScratchPath("render-window.bmp");
  vsa::ExportBitmap(path.c_str());
  vsa::CloseAnalysis();
  vsa::DisplayShutdown();
  return vsa_test::ReadBytes(path);
}

TEST(Render, SamePictureAsTheWindow) {
  std::string in = StereoWave();
  std::string out = vsa_test::ScratchPath("render-out.bmp");
  ASSERT_EQ(RunTool({in, out, "--width", "1024", "--window", "hanning", "--position", "12345", "--level", "3"}), 0);
  std::vector<uint8_t> rendered = vsa_test::ReadBytes(out);
  ASSERT_EQ(rendered.size(), 207142u);
  EXPECT_EQ(rendered, WindowPicture(in, false, 10, 0, 0, 3, 12345));

  ASSERT_EQ(RunTool({in, out, "--enlarged", "--channel", "2", "--position", "999999"}), 0);
  rendered = vsa_test::ReadBytes(out);
  ASSERT_EQ(rendered.size(), 1078u + 444u * 796u);
  EXPECT_EQ(rendered, WindowPicture(in, true, 12, 2, 2, 1, 999999));

  // Options change the picture (the comparison above is not trivially true).
  ASSERT_EQ(RunTool({in, out, "--linear", "--wave-scale", "4"}), 0);
  std::vector<uint8_t> linear = vsa_test::ReadBytes(out);
  ASSERT_EQ(RunTool({in, out}), 0);
  EXPECT_NE(linear, vsa_test::ReadBytes(out));
}

TEST(Render, BadArgumentsAndInputsLeaveTheOutputAlone) {
  std::string in = StereoWave();
  std::string out = vsa_test::ScratchPath("render-kept.bmp");
  std::string junk = vsa_test::ScratchPath("render-junk.wav");
  ASSERT_TRUE(vsa_test::WriteBytes(junk, {'R', 'I', 'F', 'F', 1, 2, 3}));
  const std::vector<uint8_t> before = {'o', 'l', 'd'};
  std::vector<std::vector<std::string>> cases = {
      {},
      {in},
      {in, out, "extra"},
      {in, out, "--width", "300"},
      {in, out, "--width", "8192"},
      {in, out, "--width"},
      {in, out, "--window", "kaiser"},
      {in, out, "--channel", "3"},
      {in, out, "--channel", "-1"},
      {in, out, "--wave-scale", "0"},
      {in, out, "--wave-scale", "9"},
      {in, out, "--level", "65"},
      {in, out, "--position", "-5"},
      {in, out, "--position", "12x"},
      {in, out, "--frobnicate"},
      {in, out, "--every", "0"},
      {in, out, "--every", "10", "--positions", "1"},
      {in, out, "--every", "10", "--position", "3"},
      {in, out, "--positions", "1,,2"},
      {in, out, "--positions", ""},
      {in, out, "--positions", "1,-2"},
      {in, out, "--positions", "1,2,"},
      {in, out, "--csv"},
      {in, out, "--peaks=0"},
      {in, out, "--peaks=1001"},
      {in, out, "--peaks="},
      {in, out, "--peaks=two"},
      {in, out, "--peaks=-2"},
      {in, out, "--peaks", "3"},
      {in, out, "--peaksx"},
      {in, out, "--peaks", "--a4", "0"},
      {in, out, "--peaks", "--a4", "-440"},
      {in, out, "--peaks", "--a4", "abc"},
      {in, out, "--peaks", "--a4", "440Hz"},
      {in, out, "--peaks", "--a4", "4.4e2"},
      {in, out, "--peaks", "--a4", "99"},
      {in, out, "--peaks", "--a4", "inf"},
      {in, out, "--peaks", "--a4"},
      {in, out, "--a4", "440"},
      {in, out, "--thdn"},
      {in, out, "--peaks", "--thdn"},
      {in, out, "--threads", "0"},
      {in, out, "--threads", "x"},
      {in, out, "--threads", "257"},
      {in, out, "--threads", "-2"},
      {in, out, "--threads", "2.5"},
      {in, out, "--threads"},
      {vsa_test::ScratchPath("no-such-file.wav"), out},
      {junk, out},
      {in, in},
      {in, vsa_test::ScratchDir() + "." + vsa::kPathSeparator + "render-in.wav"},
  };
  const std::vector<uint8_t> input = vsa_test::ReadBytes(in);
  for (const std::vector<std::string>& args : cases) {
    ASSERT_TRUE(vsa_test::WriteBytes(out, before));
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_EQ(RunTool(args), 1) << shown;
    EXPECT_EQ(vsa_test::ReadBytes(out), before) << shown;
    EXPECT_FALSE(vsa::FileExists((out + ".part0").c_str())) << shown;
  }
  // A good render replaces it, longer or shorter, and leaves no side file.
  ASSERT_TRUE(vsa_test::WriteBytes(out, std::vector<uint8_t>(500000, 7)));
  EXPECT_EQ(RunTool({in, out}), 0);
  EXPECT_EQ(vsa_test::ReadBytes(out).size(), 207142u);
  EXPECT_FALSE(vsa::FileExists((out + ".part0").c_str()));
  // The input is never touched, not even when OUT names it another way.
  EXPECT_EQ(vsa_test::ReadBytes(in), input);
}

// Outputs of one run that would be one file (the CSV over the picture, the CSV over the
// PNG, in a single picture or a batch, under the same name or another spelling of an
// existing one): refused with one line before anything is written.
TEST(Render, OutputsThatWouldBeOneFileAreRefused) {
  const std::string in = StereoWave();
  const std::string dir = vsa_test::ScratchPath("render-clash") + vsa::kPathSeparator;
  const std::string dot = dir + "." + vsa::kPathSeparator;
  struct Case {
    std::vector<std::string> args;  // after IN; names relative to dir
    std::vector<std::string> earlier;  // files in dir before the run
  };
  const Case cases[] = {
      {{"out.bmp", "--csv", "out.bmp"}, {}},
      {{"out.bmp", "--csv", "out.bmp"}, {"out.bmp"}},
      {{"out.bmp", "--png", "--csv", "out.png"}, {}},
      {{"out.bmp", "--csv", "./out.bmp"}, {"out.bmp"}},
      {{"out.bmp", "--png", "--csv", "./out.png"}, {"out.png"}},
      {{"b.bmp", "--every", "10000", "--csv", "b.bmp"}, {}},
      {{"b.bmp", "--positions", "0,100", "--png", "--csv", "b.png"}, {}},
      {{"b.bmp", "--positions", "0,100", "--csv", "./b.bmp"}, {"b_0002.bmp"}},
#ifdef _WIN32
      {{"out.bmp", "--csv", "OUT.BMP"}, {}},
      {{"out.bmp", "--png", "--csv", "OUT.png"}, {}},
#endif
  };
  const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    ASSERT_TRUE(std::filesystem::create_directories(dir, ec));
    for (const std::string& name : c.earlier) ASSERT_TRUE(vsa_test::WriteBytes(dir + name, earlier));
    std::vector<std::string> args = {in};
    for (const std::string& a : c.args) {
      if (a.rfind("--", 0) == 0 || (a[0] >= '0' && a[0] <= '9')) args.push_back(a);
      else if (a.rfind("./", 0) == 0) args.push_back(dot + a.substr(2));
      else args.push_back(dir + a);
    }
    testing::internal::CaptureStderr();
    const int rc = RunTool(args);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("one file"), std::string::npos) << err;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) left.push_back(e.path().filename().string());
    std::vector<std::string> want = c.earlier;
    std::sort(left.begin(), left.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    for (const std::string& name : c.earlier) EXPECT_EQ(vsa_test::ReadBytes(dir + name), earlier) << name;
  }
  // Names of their own still work: the CSV beside the picture and its PNG.
  EXPECT_EQ(RunTool({in, dir + "out.bmp", "--png", "--csv", dir + "out.csv"}), 0);
  EXPECT_EQ(vsa_test::ReadBytes(dir + "out.bmp").size(), 207142u);
}

// A PNG written beside a BMP holds the same indices, row for row, and the same colours.
::testing::AssertionResult PngMatchesBmp(const std::string& png, const std::vector<uint8_t>& bmp) {
  vsa_test::DecodedPng d = vsa_test::DecodePng(vsa_test::ReadBytes(png));
  if (!d.ok) return ::testing::AssertionFailure() << png << ": " << d.error;
  if (bmp.size() < 1078) return ::testing::AssertionFailure() << "no bitmap";
  const int32_t width = static_cast<int32_t>(bmp[18] | bmp[19] << 8), height = static_cast<int32_t>(bmp[22] | bmp[23] << 8);
  const int stride = (width + 3) & ~3;
  if (d.colourType != 3 || d.width != static_cast<uint32_t>(width) || d.height != static_cast<uint32_t>(height))
    return ::testing::AssertionFailure() << png << ": " << d.width << "x" << d.height << " type " << d.colourType;
  if (d.palette.size() != 768) return ::testing::AssertionFailure() << "palette of " << d.palette.size() / 3;
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c)
      if (d.palette[i * 3 + c] != bmp[54 + i * 4 + 2 - c]) return ::testing::AssertionFailure() << "colour " << i;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (d.pixels[static_cast<size_t>(y) * width + x] != bmp[1078 + static_cast<size_t>(height - 1 - y) * stride + x])
        return ::testing::AssertionFailure() << "pixel " << x << "," << y;
  return ::testing::AssertionSuccess();
}

// The names a batch writes: OUT's name with a four-digit number before its extension.
std::string Numbered(const std::string& name, int k) {
  char number[8];
  snprintf(number, sizeof number, "_%04d", k);
  size_t dot = name.rfind('.');
  return name.substr(0, dot) + number + name.substr(dot);
}

std::vector<uint8_t> SinglePicture(const std::string& in, const std::string& position) {
  std::string out = vsa_test::ScratchPath("render-single.bmp");
  EXPECT_EQ(RunTool({in, out, "--position", position, "--width", "2048"}), 0);
  return vsa_test::ReadBytes(out);
}

TEST(Render, BatchesNumberTheirPicturesFromOutsName) {
  std::string in = StereoWave();  // 30000 frames
  struct Case {
    std::vector<std::string> option;
    std::vector<std::string> positions;  // the frames the pictures show, as --position
  };
  const Case cases[] = {
      // Every 10000 frames while a whole 2048-frame frame fits: 0, 10000, 20000.
      {{"--every", "10000", "--png"}, {"0", "10000", "20000"}},
      {{"--every", "27952"}, {"0", "27952"}},
      {{"--every", "999999"}, {"0"}},
      // Listed frames, in the order given; one past the end shows the last frame.
      {{"--positions", "5,29999,123"}, {"5", "29999", "123"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option[0] + " " + c.option[1]);
    std::string out = vsa_test::ScratchPath("batch.bmp");
    const bool png = c.option.size() > 2;
    for (int k = 1; k <= 5; ++k) {
      vsa::DeleteFileAt(Numbered(out, k).c_str());
      vsa::DeleteFileAt(Numbered(vsa_test::ScratchPath("batch.png"), k).c_str());
    }
    std::vector<std::string> args = {in, out, "--width", "2048"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    ASSERT_EQ(RunTool(args), 0);
    EXPECT_FALSE(vsa::FileExists(out.c_str()));
    for (size_t k = 0; k < c.positions.size(); ++k) {
      std::vector<uint8_t> got = vsa_test::ReadBytes(Numbered(out, static_cast<int>(k) + 1));
      ASSERT_EQ(got.size(), 207142u) << k;
      EXPECT_TRUE(got == SinglePicture(in, c.positions[k])) << "picture " << k + 1;
      const std::string pngName = Numbered(vsa_test::ScratchPath("batch.png"), static_cast<int>(k) + 1);
      if (png) {
        EXPECT_TRUE(PngMatchesBmp(pngName, got));
      } else {
        EXPECT_FALSE(vsa::FileExists(pngName.c_str()));
      }
    }
    EXPECT_FALSE(vsa::FileExists(Numbered(out, static_cast<int>(c.positions.size()) + 1).c_str()));
  }
  // The pictures differ from frame to frame (the comparison above is not trivially true).
  EXPECT_FALSE(SinglePicture(in, "0") == SinglePicture(in, "10000"));
}

// Batch names cut the file name by whole characters: the trail byte 0x5C of 表 is no
// separator, so 一覧表.bmp keeps its extension.
TEST(Render, BatchNamesKeepTheExtensionOfJapaneseNames) {
#ifdef _WIN32
  if (vsa::PathCodePage() != vsa::kCodePageShiftJis) GTEST_SKIP() << "not a Japanese system code page";
#endif
  struct Case {
    const char* name;
    int number, last;
    const char* expected;
  };
  const Case cases[] = {
      {"一覧表.bmp", 1, 3, "一覧表_0001.bmp"},
      {"結果表.csv", 2, 3, "結果表_0002.csv"},
      {"dir/表/ソ.bmp", 1, 1, "dir/表/ソ_0001.bmp"},
      {"d.x/表", 7, 9, "d.x/表_0007"},
      {".bmp", 1, 1, ".bmp_0001"},
      {"x.bmp", 3, 12345, "x_00003.bmp"},
#ifdef _WIN32
      {"C:\\表\\ソ.bmp", 1, 1, "C:\\表\\ソ_0001.bmp"},
      {"C:\\a.b\\表", 1, 1, "C:\\a.b\\表_0001"},
#else
      {"a.b\\表", 1, 1, "a_0001.b\\表"},  // one file name on Linux
#endif
  };
  for (const Case& c : cases) {
    char* got = vsa::NumberedName(c.name, c.number, c.last);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.expected) << c.name;
    free(got);
  }
  // And the batch writes its pictures and spectrum files under those names.
  std::string in = StereoWave();
  const std::string out = vsa_test::ScratchPath("一覧表.bmp");
  const std::string csv = vsa_test::ScratchPath("結果表.csv");
  for (const std::string& stale : {out + "_0001", csv + "_0001"}) vsa::DeleteFileAt(stale.c_str());
  ASSERT_EQ(RunTool({in, out, "--every", "20000", "--csv", csv}), 0);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(vsa_test::ReadBytes(Numbered(out, k)).size(), 207142u) << k;
    EXPECT_TRUE(vsa::FileExists(Numbered(csv, k).c_str())) << k;
    vsa::DeleteFileAt(Numbered(out, k).c_str());
    vsa::DeleteFileAt(Numbered(csv, k).c_str());
  }
  EXPECT_FALSE(vsa::FileExists((out + "_0001").c_str()));
}

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<double>> rows;
};

CsvTable ReadCsv(const std::string& path) {
  CsvTable t;
  std::vector<uint8_t> bytes = vsa_test::ReadBytes(path);
  std::string text(bytes.begin(), bytes.end());
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
      size_t comma = line.find(',', from);
      fields.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (first) {
      t.header = fields;
      first = false;
      continue;
    }
    std::vector<double> row;
    for (const std::string& f : fields) row.push_back(f == "-inf" ? -HUGE_VAL : strtod(f.c_str(), nullptr));
    t.rows.push_back(row);
  }
  return t;
}

// Two full-scale tones, left between two bins, right on a bin centre.
std::string TwoToneWave() {
  std::string path = vsa_test::ScratchPath("render-tones.wav");
  std::vector<uint8_t> data;
  for (int j = 0; j < 20000; ++j) {
    vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(32767 * std::sin(2 * M_PI * 1232.775878937 * j / 44100)))));
    vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 400 * 44100.0 / 4096 * j / 44100)))));
  }
  EXPECT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 2, 44100, 16, data)));
  return path;
}

TEST(Render, CsvPeaksAndPictureAgree) {
  std::string in = TwoToneWave();
  std::string out = vsa_test::ScratchPath("tones.bmp"), csv = vsa_test::ScratchPath("tones.csv");
  std::string reportPath = vsa_test::ScratchPath("tones-peaks.txt");
  std::vector<std::string> args = {"render", in, out, "--window", "hanning", "--csv", csv, "--peaks", "--png"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  FILE* report = fopen(reportPath.c_str(), "wb");
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(vsa::RunRenderReporting(static_cast<int>(argv.size()), argv.data(), report), 0);
  fclose(report);

  const double binHz = 44100.0 / 4096;
  CsvTable table = ReadCsv(csv);
  const std::vector<std::string> header = {"bin", "frequency_hz", "magnitude_1", "db_1", "magnitude_2", "db_2"};
  EXPECT_EQ(table.header, header);
  ASSERT_EQ(table.rows.size(), 2049u);  // DC to Nyquist
  for (size_t k = 0; k < table.rows.size(); ++k) {
    ASSERT_EQ(table.rows[k].size(), 6u) << k;
    EXPECT_EQ(table.rows[k][0], static_cast<double>(k));
    EXPECT_NEAR(table.rows[k][1], k * binHz, 1e-6);
    for (int t = 0; t < 2; ++t) {
      if (table.rows[k][2 + 2 * t] > 0) {
        EXPECT_NEAR(table.rows[k][3 + 2 * t], 20 * std::log10(table.rows[k][2 + 2 * t]), 0.001);
      }
    }
  }

  std::vector<uint8_t> reportBytes = vsa_test::ReadBytes(reportPath);
  std::string lines(reportBytes.begin(), reportBytes.end());
  int trace[2] = {0, 0};
  double frequency[2] = {0, 0}, level[2] = {0, 0};
  char note[2][8] = {}, cents[2][8] = {};
  ASSERT_EQ(sscanf(lines.c_str(), "%d %lf %lf %7s %7s\n%d %lf %lf %7s %7s\n", &trace[0], &frequency[0], &level[0], note[0],
                   cents[0], &trace[1], &frequency[1], &level[1], note[1], cents[1]), 10) << lines;
  EXPECT_EQ(trace[0], 1);
  EXPECT_EQ(trace[1], 2);
  // The fields they always had, then the note: 1232.776 Hz is 16 cents below D#6
  // (1244.508 Hz), bin 400 (4306.641 Hz) 49 cents above C8 (4186.009 Hz).
  EXPECT_STREQ(note[0], "D#6");
  EXPECT_STREQ(cents[0], "-16");
  EXPECT_STREQ(note[1], "C8");
  EXPECT_STREQ(cents[1], "+49");
  char rebuilt[160];
  snprintf(rebuilt, sizeof rebuilt, "1 %.3f %.2f D#6 -16\n2 %.3f %.2f C8 +49\n", frequency[0], level[0], frequency[1], level[1]);
  EXPECT_EQ(lines, rebuilt);
  const double truth[2] = {1232.775878937, 400 * binHz};
  std::vector<uint8_t> bmp = vsa_test::ReadBytes(out);
  ASSERT_EQ(bmp.size(), 207142u);
  EXPECT_TRUE(PngMatchesBmp(vsa_test::ScratchPath("tones.png"), bmp));
  auto pixel = [&](int x, int y) { return bmp[1078 + static_cast<size_t>(323 - y) * 636 + x]; };
  const uint8_t colour[2] = {3, 1};
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t + 1);
    EXPECT_NEAR(frequency[t], truth[t], 0.1 * binHz);
    // The CSV's strongest row is the peak's bin; the peak is refined from it.
    size_t best = 0;
    for (size_t k = 0; k < table.rows.size(); ++k)
      if (table.rows[k][2 + 2 * t] > table.rows[best][2 + 2 * t]) best = k;
    EXPECT_NEAR(frequency[t], table.rows[best][1], 0.5 * binHz);
    // Above that bin by at most the window's loss between bins (1.42 dB for Hanning) and
    // the parabola's overshoot there (0.32 dB).
    EXPECT_GE(level[t], table.rows[best][3 + 2 * t] - 0.005);
    EXPECT_LE(level[t], table.rows[best][3 + 2 * t] + 1.8);
    // The picture's highest point of the trace is that row's level at that row's column.
    const int left = 54, W = 530, H = 143, base = 300;
    const int wantY = base - static_cast<int>((100 + table.rows[best][3 + 2 * t]) * H / 100);
    const double lo = std::log10(20.0), span = std::log10(22050.0) - lo;
    const int wantX = left + static_cast<int>((std::log10(table.rows[best][1]) - lo) / span * W);
    int topY = -1, topX = -1;
    for (int y = base - H; y <= base && topY < 0; ++y)
      for (int x = left + 1; x <= left + W; ++x)
        if (pixel(x, y) == colour[t]) {
          topY = y;
          topX = x;
          break;
        }
    EXPECT_EQ(topY, wantY);
    EXPECT_NEAR(topX, wantX, 1);
  }
}

}  // namespace

namespace {

// What render printed on its report stream, and its exit code.
struct Reported {
  int rc;
  std::vector<std::string> lines;
  std::string errors;
};

Reported RunReporting(std::vector<std::string> args) {
  args.insert(args.begin(), "render");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  const std::string path = vsa_test::ScratchPath("render-report.txt");
  Reported r;
  FILE* report = fopen(path.c_str(), "wb");
  if (report == nullptr) return Reported{-1, {}, "no report file"};
  testing::internal::CaptureStderr();
  r.rc = vsa::RunRenderReporting(static_cast<int>(argv.size()), argv.data(), report);
  r.errors = testing::internal::GetCapturedStderr();
  fclose(report);
  const std::vector<uint8_t> bytes = vsa_test::ReadBytes(path);
  std::string text(bytes.begin(), bytes.end()), line;
  for (char c : text) {
    if (c != '\n') {
      line += c;
      continue;
    }
    r.lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) r.lines.push_back(line + "<no newline>");
  return r;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::string f;
  for (char c : line + " ") {
    if (c != ' ') {
      f += c;
    } else if (!f.empty()) {
      fields.push_back(f);
      f.clear();
    }
  }
  return fields;
}

// Left: 440 Hz and a weaker 1232.776 Hz; right: a square wave of 1000 Hz made of its odd
// harmonics up to half the rate.
std::string ToneAndSquareWave(bool silentRight = false) {
  std::string path = vsa_test::ScratchPath(silentRight ? "render-silent-right.wav" : "render-square.wav");
  std::vector<uint8_t> data;
  for (int j = 0; j < 20000; ++j) {
    const double t = 2 * M_PI * j / 44100;
    double square = 0;
    for (int h = 1; h * 1000 < 22050; h += 2) square += std::sin(h * 1000 * t) / h;
    vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(16000 * std::sin(440 * t) +
                                                                                   8000 * std::sin(1232.775878937 * t)))));
    vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(silentRight ? 0 : std::lround(16000 * square))));
  }
  EXPECT_TRUE(vsa_test::WriteBytes(path, vsa_test::MakeWave(1, 2, 44100, 16, data)));
  return path;
}

TEST(Render, StrongestPeaksTheirNotesAndTheHarmonics) {
  const std::string in = ToneAndSquareWave(), out = vsa_test::ScratchPath("square.bmp");
  const double binHz = 44100.0 / 4096;
  Reported r = RunReporting({in, out, "--peaks=2", "--harmonics", "--thdn"});
  ASSERT_EQ(r.rc, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  // Two peak lines per trace, then per trace the fundamental, H2 .. H10, THD and THD+N.
  ASSERT_EQ(r.lines.size(), 4u + 2 * 12u);
  struct PeakLine {
    const char* trace;
    double hz;
    const char* note;
    const char* cents;
  };
  const PeakLine peaks[] = {{"1", 440.0, "A4", "+0"}, {"1", 1232.775878937, "D#6", "-16"},
                            {"2", 1000.0, "B5", "+21"}, {"2", 3000.0, "F#7", "+23"}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(r.lines[k]);
    const std::vector<std::string> f = Fields(r.lines[k]);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[0], peaks[k].trace);
    EXPECT_NEAR(atof(f[1].c_str()), peaks[k].hz, 0.1 * binHz);
    EXPECT_EQ(f[3], peaks[k].note);
    EXPECT_EQ(f[4], peaks[k].cents);
  }
  for (int t = 0; t < 2; ++t) {
    const std::string trace = std::to_string(t + 1);
    const size_t first = 4 + 12 * static_cast<size_t>(t);
    const std::vector<std::string> fundamental = Fields(r.lines[first]);
    ASSERT_EQ(fundamental.size(), 6u) << r.lines[first];
    EXPECT_EQ(fundamental[0], trace);
    EXPECT_EQ(fundamental[1], "fundamental");
    // The same peak as the first --peaks line, note and all.
    EXPECT_EQ(r.lines[first].substr(r.lines[first].find("fundamental ") + 12), r.lines[2 * t].substr(2));
    double squares = 0;
    for (int h = 2; h <= 10; ++h) {
      const std::vector<std::string> f = Fields(r.lines[first + h - 1]);
      SCOPED_TRACE(r.lines[first + h - 1]);
      ASSERT_EQ(f.size(), 4u);
      EXPECT_EQ(f[0], trace);
      EXPECT_EQ(f[1], "H" + std::to_string(h));
      const double level = atof(f[3].c_str());
      if (t == 1 && h % 2 == 1) {
        EXPECT_NEAR(atof(f[2].c_str()), h * 1000.0, 0.1 * binHz);
        EXPECT_NEAR(level, 20 * std::log10(1.0 / h), 0.2);  // -9.54, -13.98, -16.90, -19.08
        squares += 1.0 / (h * h);
      } else {
        EXPECT_LT(level, -60.0);  // the left tones are no harmonics of each other
      }
    }
    const std::vector<std::string> thd = Fields(r.lines[first + 10]), thdn = Fields(r.lines[first + 11]);
    ASSERT_EQ(thd.size(), 5u);
    ASSERT_EQ(thdn.size(), 5u);
    EXPECT_EQ(thd[1], "THD");
    EXPECT_EQ(thdn[1], "THD+N");
    EXPECT_EQ(thd[4], "dB");
    const double percent = atof(thd[2].c_str()), db = atof(thd[3].c_str());
    EXPECT_EQ(thd[2].back(), '%');
    EXPECT_NEAR(db, 20 * std::log10(percent / 100), 0.01);
    if (t == 1) {
      EXPECT_NEAR(db, 10 * std::log10(squares), 0.2);  // 42.9 %, -7.36 dB
      // Every odd harmonic up to 21 kHz: -6.76 dB.
      double all = 0;
      for (int h = 3; h * 1000 < 22050; h += 2) all += 1.0 / (h * h);
      EXPECT_NEAR(atof(thdn[3].c_str()), 10 * std::log10(all), 0.2);
    } else {
      // 440 Hz beside 1232.776 Hz at half its amplitude: THD+N is that tone.
      EXPECT_LT(db, -60.0);
      EXPECT_NEAR(atof(thdn[3].c_str()), 20 * std::log10(0.5), 0.2);
    }
  }

  // Another A4; --peaks alone is --peaks=1, and the first line again.
  Reported a432 = RunReporting({in, out, "--peaks", "--a4", "432"});
  ASSERT_EQ(a432.rc, 0) << a432.errors;
  ASSERT_EQ(a432.lines.size(), 2u);
  struct Renamed {
    size_t line, was;
    const char* note;
    const char* cents;
  };
  for (const Renamed& n : {Renamed{0, 0, "A4", "+32"}, Renamed{1, 2, "C6", "-47"}}) {
    std::vector<std::string> now = Fields(a432.lines[n.line]), then = Fields(r.lines[n.was]);
    ASSERT_EQ(now.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + 3), std::vector<std::string>(then.begin(), then.begin() + 3));
    EXPECT_EQ(now[3], n.note);
    EXPECT_EQ(now[4], n.cents);
  }

  // A batch: each picture's lines after its "# NAME frame N".
  Reported batch = RunReporting({in, vsa_test::ScratchPath("squares.bmp"), "--positions", "0,5000", "--harmonics"});
  ASSERT_EQ(batch.rc, 0) << batch.errors;
  ASSERT_EQ(batch.lines.size(), 2 * (1 + 2 * 11u));
  EXPECT_EQ(batch.lines[0], "# " + Numbered(vsa_test::ScratchPath("squares.bmp"), 1) + " frame 0");
  EXPECT_EQ(batch.lines[23], "# " + Numbered(vsa_test::ScratchPath("squares.bmp"), 2) + " frame 5000");
  EXPECT_EQ(Fields(batch.lines[1])[1], "fundamental");
}

// A trace with nothing to measure is an error before anything is written.
TEST(Render, HarmonicsOfNothingAreAnError) {
  const std::string silent = ToneAndSquareWave(true), out = vsa_test::ScratchPath("nothing.bmp");
  std::string low = vsa_test::ScratchPath("render-low.wav");
  std::vector<uint8_t> data;
  for (int j = 0; j < 20000; ++j)
    vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(20000 * std::sin(2 * M_PI * 50 * j / 44100.0)))));
  ASSERT_TRUE(vsa_test::WriteBytes(low, vsa_test::MakeWave(1, 1, 44100, 16, data)));
  struct Case {
    std::vector<std::string> args;
    const char* error;  // how the one error line starts; "" for none
  };
  const Case cases[] = {
      {{silent, out, "--harmonics"}, "vsatool render: --harmonics: trace 2 is silent\n"},
      {{silent, out, "--harmonics", "--channel", "1"}, ""},
      {{silent, out, "--peaks"}, ""},
      // 50 Hz is 4.6 bins: Blackman's lobe reaches 3 bins each way, Hanning's 2, and the
      // second harmonic's lobe must not touch the fundamental's.
      {{low, out, "--harmonics"}, "vsatool render: --harmonics: the peak of trace 1 (49.9"},
      {{low, out, "--harmonics", "--window", "hanning"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    vsa::DeleteFileAt(out.c_str());
    Reported r = RunReporting(c.args);
    if (c.error[0] != 0) {
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.errors.rfind(c.error, 0), 0u) << r.errors;
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
      EXPECT_TRUE(r.lines.empty());
      EXPECT_FALSE(vsa::FileExists(out.c_str()));
    } else {
      EXPECT_EQ(r.rc, 0) << r.errors;
      EXPECT_FALSE(r.lines.empty());
      EXPECT_TRUE(vsa::FileExists(out.c_str()));
    }
  }
  // A silent trace's --peaks line: the old fields, and no note.
  Reported r = RunReporting({silent, out, "--peaks=3"});
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[3], "2 0.000 -inf - -");
}

// The CSV's last row is the Nyquist bin: a tone at half the rate of amplitude 16384 reads
// 1 there under Hanning (n/2 x A over n x 8192); DC is still the first.
TEST(Render, CsvEndsWithTheNyquistBin) {
  std::string in = vsa_test::ScratchPath("render-nyquist.wav"), out = vsa_test::ScratchPath("nyquist.bmp"),
              csv = vsa_test::ScratchPath("nyquist.csv");
  std::vector<uint8_t> data;
  for (int j = 0; j < 20000; ++j) vsa_test::PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(j % 2 ? -15384 : 17384)));
  ASSERT_TRUE(vsa_test::WriteBytes(in, vsa_test::MakeWave(1, 1, 44100, 16, data)));
  for (int log2 = 8; log2 <= 12; log2 += 2) {
    const int n = 1 << log2;
    SCOPED_TRACE(n);
    ASSERT_EQ(RunTool({in, out, "--window", "hanning", "--width", std::to_string(n), "--csv", csv}), 0);
    CsvTable table = ReadCsv(csv);
    EXPECT_EQ(table.header, (std::vector<std::string>{"bin", "frequency_hz", "magnitude_1", "db_1"}));
    ASSERT_EQ(table.rows.size(), static_cast<size_t>(n / 2 + 1));
    const std::vector<double>& last = table.rows.back();
    EXPECT_EQ(last[0], n / 2);
    EXPECT_EQ(last[1], 22050.0);
    EXPECT_NEAR(last[2], 1.0, 1e-9);
    EXPECT_NEAR(last[3], 0.0, 0.001);
    // The DC of 1000 and the Nyquist lobe's flank (half its height) below it.
    EXPECT_NEAR(table.rows[0][2], 1000.0 / 16384, 1e-9);
    EXPECT_NEAR(table.rows[static_cast<size_t>(n / 2 - 1)][2], 0.5, 1e-9);
  }
}

// The peak lines a render prints, as one text.
std::string RenderReport(std::vector<std::string> args, int* rc) {
  args.insert(args.begin(), "render");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  const std::string reportPath = vsa_test::ScratchPath("render-report.txt");
  FILE* report = fopen(reportPath.c_str(), "wb");
  *rc = report ? vsa::RunRenderReporting(static_cast<int>(argv.size()), argv.data(), report) : -1;
  if (report) fclose(report);
  const std::vector<uint8_t> bytes = vsa_test::ReadBytes(reportPath);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// 3.2e9 frames (a sparse RF64 file of 16-bit mono at 8 kHz): a batch and single pictures
// reach every part of it, the last third too, each showing its own tone.
TEST(Render, PositionsPastTwoToTheThirtyFirstFrames) {
  vsa_test::SparseWave wave;
  wave.channels = 1;
  wave.sampleRate = 8000;
  wave.frames = 3200000000ull;
  const uint64_t at[] = {0, 800000000ull, 1600000000ull, 2400000000ull, 3200000000ull - 2048};
  const double hz[] = {500, 1000, 1500, 2000, 3000};
  for (int k = 0; k < 5; ++k) wave.stretches.push_back({at[k], vsa_test::SineFrames(2048, hz[k], 8000, 1)});
  const std::string in = vsa_test::ScratchPath("render-long.wav");
  ASSERT_TRUE(vsa_test::MakeSparseWave(in, wave));
  const std::string out = vsa_test::ScratchPath("long.bmp");
  int rc = 0;
  const std::string report = RenderReport({in, out, "--every", "800000000", "--width", "2048", "--peaks"}, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_FALSE(vsa::FileExists(Numbered(out, 5).c_str()));
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const std::vector<uint8_t> got = vsa_test::ReadBytes(Numbered(out, k + 1));
    EXPECT_TRUE(got == SinglePicture(in, std::to_string(at[k]))) << "picture " << k + 1;
    char line[96];
    snprintf(line, sizeof line, "%s frame %llu\n1 %.3f", Numbered(out, k + 1).c_str(),
             static_cast<unsigned long long>(at[k]), hz[k]);
    EXPECT_NE(report.find(line), std::string::npos) << report;
  }
  EXPECT_FALSE(vsa_test::ReadBytes(Numbered(out, 4)) == vsa_test::ReadBytes(Numbered(out, 1)));
  // The last frame, by --position and past the end, and in a list.
  const std::vector<uint8_t> last = SinglePicture(in, std::to_string(at[4]));
  EXPECT_TRUE(SinglePicture(in, "9000000000") == last);
  EXPECT_FALSE(last == SinglePicture(in, "0"));
  ASSERT_EQ(RunTool({in, out, "--positions", "3199997952,2400000000", "--width", "2048"}), 0);
  EXPECT_TRUE(vsa_test::ReadBytes(Numbered(out, 1)) == last);
  EXPECT_TRUE(vsa_test::ReadBytes(Numbered(out, 2)) == SinglePicture(in, "2400000000"));
  EXPECT_TRUE(vsa::DeleteFileAt(in.c_str()));
}

// A data chunk that claims more than the file holds: a picture past the real end is the
// file's last frame, never a copy of the picture before.
TEST(Render, PastTheHeldEndIsTheLastFrameNotAStaleOne) {
  vsa_test::SparseWave wave;
  wave.header = vsa_test::SPARSE_PLAIN;
  wave.channels = 1;
  wave.sampleRate = 8000;
  wave.frames = 30000;
  wave.declaredFrames = 100000;
  wave.stretches.push_back({10000, vsa_test::SineFrames(2048, 1000, 8000, 1)});
  wave.stretches.push_back({30000 - 2048, vsa_test::SineFrames(2048, 3000, 8000, 1)});
  const std::string in = vsa_test::ScratchPath("render-cut.wav");
  ASSERT_TRUE(vsa_test::MakeSparseWave(in, wave));
  const std::string out = vsa_test::ScratchPath("cut.bmp");
  int rc = 0;
  const std::string report =
      RenderReport({in, out, "--positions", "10000,60000", "--width", "2048", "--peaks"}, &rc);
  ASSERT_EQ(rc, 0);
  const std::vector<uint8_t> first = vsa_test::ReadBytes(Numbered(out, 1));
  const std::vector<uint8_t> second = vsa_test::ReadBytes(Numbered(out, 2));
  EXPECT_TRUE(first == SinglePicture(in, "10000"));
  EXPECT_TRUE(second == SinglePicture(in, "27952"));
  EXPECT_FALSE(first == second);
  EXPECT_NE(report.find("frame 27952\n1 3000.000"), std::string::npos) << report;
}

namespace {

// Every file of a folder by name, and the folder emptied for the next run.
std::map<std::string, std::vector<uint8_t>> TakeFiles(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    files[e.path().filename().string()] = vsa_test::ReadBytes(e.path().string());
  for (const auto& f : files) vsa::DeleteFileAt((dir + f.first).c_str());
  return files;
}

// A batch on several threads writes the same files, byte for byte, and prints the same
// lines in the same order as on one thread.
TEST(Render, ThreadedBatchesWriteWhatOneThreadWrites) {
  const std::string in = StereoWave();  // 30000 frames
  const std::string dir = vsa_test::ScratchPath("render-threads") + vsa::kPathSeparator;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  ASSERT_TRUE(std::filesystem::create_directories(dir, ec));
  const std::vector<std::vector<std::string>> batches = {
      {"--every", "1000", "--width", "1024", "--png", "--csv", dir + "s.csv", "--peaks=2"},
      {"--every", "700", "--width", "512", "--linear"},
      {"--positions", "5,29999,123,7000,7000,15000,0,22222", "--enlarged", "--csv", dir + "s.csv", "--harmonics"},
      {"--positions", "17,28000,900", "--png", "--channel", "2", "--peaks"},
  };
  for (const std::vector<std::string>& batch : batches) {
    SCOPED_TRACE(batch[0] + " " + batch[1] + " " + batch[batch.size() - 1]);
    std::map<std::string, std::vector<uint8_t>> single;
    std::string singleReport;
    for (const char* threads : {"1", "2", "3", "8", ""}) {
      SCOPED_TRACE(std::string("--threads ") + threads);
      std::vector<std::string> args = {in, dir + "b.bmp"};
      args.insert(args.end(), batch.begin(), batch.end());
      if (threads[0] != 0) args.insert(args.end(), {"--threads", threads});
      Reported r = RunReporting(args);
      ASSERT_EQ(r.rc, 0) << r.errors;
      std::string report;
      for (const std::string& line : r.lines) report += line + "\n";
      std::map<std::string, std::vector<uint8_t>> files = TakeFiles(dir);
      if (threads[0] == '1') {
        single = files;
        singleReport = report;
        ASSERT_GE(single.size(), 3u);
        continue;
      }
      EXPECT_EQ(report, singleReport);
      ASSERT_EQ(files.size(), single.size());
      for (const auto& f : single) EXPECT_TRUE(files[f.first] == f.second) << f.first;
    }
    // The pictures are the frames' own (one thread is right to begin with).
    EXPECT_FALSE(single.begin()->second == std::next(single.begin())->second);
  }
}

// A picture that cannot be written ends a threaded batch with the line one thread prints;
// no unfinished file is left, and every picture there is whole.
TEST(Render, AFailedPictureEndsAThreadedBatchAsItEndsOneThread) {
  const std::string in = StereoWave();
  const std::string dir = vsa_test::ScratchPath("render-threads-fail") + vsa::kPathSeparator;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  ASSERT_TRUE(std::filesystem::create_directories(dir, ec));
  const std::vector<std::string> args = {in, dir + "b.bmp", "--every", "1000", "--width", "1024", "--png",
                                         "--csv", dir + "s.csv"};
  std::vector<std::string> good = args;
  good.insert(good.end(), {"--threads", "1"});
  ASSERT_EQ(RunReporting(good).rc, 0);
  const std::map<std::string, std::vector<uint8_t>> whole = TakeFiles(dir);
  // The seventh picture's spectrum file finds no fresh name beside it: every name it may
  // take is a folder.
  auto block = [&](bool on) {
    for (int n = 0; n < 100; ++n) {
      const std::string name = dir + "s_0007.part" + std::to_string(n) + ".csv";
      if (on)
        std::filesystem::create_directories(name, ec);
      else
        std::filesystem::remove_all(name, ec);
    }
  };
  std::string singleError;
  for (const char* threads : {"1", "4", "8"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    block(true);
    std::vector<std::string> run = args;
    run.insert(run.end(), {"--threads", threads});
    Reported r = RunReporting(run);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_NE(r.errors.find("s_0007.csv"), std::string::npos) << r.errors;
    if (threads[0] == '1') singleError = r.errors;
    EXPECT_EQ(r.errors, singleError);
    block(false);
    const std::map<std::string, std::vector<uint8_t>> left = TakeFiles(dir);
    // Pictures 1..6 are there; picture 7 is not; later ones only whole.
    for (const char* name : {"b_0001.bmp", "b_0006.png", "s_0006.csv"}) EXPECT_EQ(left.count(name), 1u) << name;
    for (const char* name : {"b_0007.bmp", "b_0007.png", "s_0007.csv"}) EXPECT_EQ(left.count(name), 0u) << name;
    for (const auto& f : left) {
      ASSERT_EQ(whole.count(f.first), 1u) << "an unfinished file: " << f.first;
      EXPECT_TRUE(f.second == whole.at(f.first)) << f.first;
    }
  }
}

}  // namespace
