// vsatool render: arguments, errors, replacing the output only after success, and a
// picture identical to the one the window saves after the same steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/bitmap_export.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "analysis/analysis_state.h"
#include "platform/platform.h"
#include "tests/unit/png_reader.h"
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
  ASSERT_EQ(table.rows.size(), 2048u);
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
  ASSERT_EQ(sscanf(lines.c_str(), "%d %lf %lf\n%d %lf %lf\n", &trace[0], &frequency[0], &level[0], &trace[1], &frequency[1],
                   &level[1]), 6) << lines;
  EXPECT_EQ(trace[0], 1);
  EXPECT_EQ(trace[1], 2);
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
