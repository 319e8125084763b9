// vsatool render: arguments, errors, replacing the output only after success, and a
// picture identical to the one the window saves after the same steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/bitmap_export.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "analysis/analysis_state.h"
#include "platform/platform.h"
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

}  // namespace
