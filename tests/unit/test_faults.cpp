// Fault injection sweep: every file, size, thread and wave-device call of a conversion
// (plain, and past the plain header's limit with the RF64 header rewrite), a render, a
// comparison of two files, a spectrogram on several threads, a report (of a WAVE file, and
// of a FLAC file through its temporary copy), the window's picture save, a playback and a
// capture run fails in turn, one per run. Each run must end with a defined result (success
// with the whole output, or its own message / a clean failure), leave the input as it was,
// leave no temporary file, keep an earlier output, and close every device. The sanitizers
// of the native build catch what a run breaks on the way (and LeakSanitizer what it leaks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analysis/display.h"
#include "analysis/bitmap_export.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "audio/capture.h"
#include "audio/playback.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/wave_device.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "plugins/riff_wave.h"
#include "tests/unit/message_recorder.h"
#include "tests/unit/test_util.h"
#include "tools/commands.h"

namespace {

using vsa::FaultKind;
typedef std::vector<uint8_t> Bytes;

const char* const kKindNames[vsa::FAULT_KIND_COUNT] = {"open", "read", "write", "seek",
                                                       "close", "thread", "device", "size"};
const intptr_t kWindow = 0x4A11;
// Set for the run without faults, which must succeed outright.
bool g_clean = false;

Bytes Pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed * 7) >> 1);
  return b;
}

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

// A folder of its own for one scenario, emptied.
std::string FreshFolder(const char* name) {
  std::string dir = vsa_test::ScratchPath(name);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return dir + vsa::kPathSeparator;
}

int RunTool(int (*run)(int, char**), std::vector<std::string> args, std::string* err) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  int rc = run(static_cast<int>(args.size()), argv.data());
  *err = testing::internal::GetCapturedStderr();
  return rc;
}

// A failed command prints exactly one line.
bool OneLine(const std::string& err) {
  return !err.empty() && err.back() == '\n' && std::count(err.begin(), err.end(), '\n') == 1;
}

// One scenario: prepare() puts its files in place, run() does the work once and says what
// broke a rule (empty: the run ended well).
struct Scenario {
  const char* name;
  void (*prepare)();
  std::string (*run)();
  void (*record)();  // after the run without faults: keeps its output to compare with
  void (*cleanUp)();
};

// ---- vsatool convert and render: an earlier output must survive a failed run ----

struct ToolFiles {
  std::string dir, in, out;
  Bytes input, earlier, expected;  // expected: the output of a run without faults
  Bytes expectedPng;               // render only: the PNG beside the BMP
};
ToolFiles g_convert, g_render, g_gapless;

Bytes SmallWave() {
  return vsa_test::MakeWave(1, 2, 8000, 16, Pattern(8200 * 4, 3));  // the analysis takes 8000 frames up
}

void PrepareTool(ToolFiles* f, const char* folder, const char* outName) {
  f->dir = FreshFolder(folder);
  f->in = f->dir + "in.wav";
  f->out = f->dir + outName;
  f->input = SmallWave();
  f->earlier = Pattern(300, 9);
  ASSERT_TRUE(vsa_test::WriteBytes(f->in, f->input));
  ASSERT_TRUE(vsa_test::WriteBytes(f->out, f->earlier));
}

// The folder holds the input, the output and (a render's PNG, which a run after a failed
// BMP never gets to) nothing else.
std::string CheckTool(const ToolFiles& f, int rc, const std::string& err, const std::string& outName,
                      const std::string& alsoName = "") {
  if (vsa_test::ReadBytes(f.in) != f.input) return "the input changed";
  std::vector<std::string> want = {f.in.substr(f.dir.size()), outName};
  std::vector<std::string> seen = Listing(f.dir);
  if (!alsoName.empty() && std::find(seen.begin(), seen.end(), alsoName) != seen.end()) want.push_back(alsoName);
  std::sort(want.begin(), want.end());
  if (seen != want) return "left in the folder: " + Joined(seen);
  Bytes out = vsa_test::ReadBytes(f.out);
  if (g_clean && rc != 0) return "failed without faults: " + err;
  if (rc == 0) {
    if (!f.expected.empty() && out != f.expected) return "exit 0 with an output unlike the one without faults";
    return "";
  }
  if (rc != 1) return "exit code " + std::to_string(rc);
  if (!OneLine(err)) return "not one line on stderr: " + err;
  if (out != f.earlier) return "the earlier output changed: " + err;
  return "";
}

void PrepareConvert() { PrepareTool(&g_convert, "faults-convert", "out.wav"); }
std::string RunConvertOnce() {
  std::string err;
  int rc = RunTool(vsa::RunConvert, {"convert", g_convert.in, g_convert.out}, &err);
  return CheckTool(g_convert, rc, err, "out.wav");
}

// ---- vsatool convert --gapless of an MP3: the frame count behind its LAME header is read
// through the platform layer as well ----
void PrepareGapless() {
  PrepareTool(&g_gapless, "faults-gapless", "out.wav");
  vsa::DeleteFileAt(g_gapless.in.c_str());
  g_gapless.in = g_gapless.dir + "in.mp3";
  g_gapless.input = vsa_test::ReadBytes(vsa_test::SourcePath("tests/fixtures/mpeg/gapless_22k_vbr.mp3"));
  ASSERT_TRUE(vsa_test::WriteBytes(g_gapless.in, g_gapless.input));
}
std::string RunGaplessOnce() {
  std::string err;
  int rc = RunTool(vsa::RunConvert, {"convert", "--gapless", g_gapless.in, g_gapless.out}, &err);
  std::string why = CheckTool(g_gapless, rc, err, "out.wav");
  // 20000 frames of 16-bit mono (the encoder's input) behind the writer's 46-byte header.
  if (why.empty() && g_clean && vsa_test::ReadBytes(g_gapless.out).size() != 46 + 40000) why = "not the gapless length";
  return why;
}

// ---- vsatool convert past the plain header's limit: the RF64 header rewrite ----
// The limit is lowered so that the small input comes out RF64: once with the ds64 room
// kept from the start (the stream is expected long), once with the data moved up at close.

ToolFiles g_rf64Reserved, g_rf64Moved;

std::string RunRf64Once(ToolFiles* f, uint64_t reserveFrom) {
  vsa::SetWaveWriterLimits(16000, reserveFrom);
  std::string err;
  int rc = RunTool(vsa::RunConvert, {"convert", f->in, f->out}, &err);
  vsa::SetWaveWriterLimits(vsa::WAVE_PLAIN_MOST_RIFF_SIZE, vsa::WAVE_RESERVE_FROM_BYTES);
  std::string why = CheckTool(*f, rc, err, "out.wav");
  const Bytes out = vsa_test::ReadBytes(f->out);
  if (why.empty() && rc == 0 && (out.size() < 4 || memcmp(out.data(), "RF64", 4) != 0)) why = "exit 0 without RF64";
  return why;
}

void PrepareRf64Reserved() { PrepareTool(&g_rf64Reserved, "faults-rf64-reserved", "out.wav"); }
std::string RunRf64ReservedOnce() { return RunRf64Once(&g_rf64Reserved, 0); }
void RecordRf64Reserved() { g_rf64Reserved.expected = vsa_test::ReadBytes(g_rf64Reserved.out); }

void PrepareRf64Moved() { PrepareTool(&g_rf64Moved, "faults-rf64-moved", "out.wav"); }
std::string RunRf64MovedOnce() { return RunRf64Once(&g_rf64Moved, vsa::WAVE_RESERVE_FROM_BYTES); }
void RecordRf64Moved() { g_rf64Moved.expected = vsa_test::ReadBytes(g_rf64Moved.out); }

void PrepareRender() { PrepareTool(&g_render, "faults-render", "out.bmp"); }
std::string RunRenderOnce() {
  std::string err;
  int rc = RunTool(vsa::RunRender, {"render", g_render.in, g_render.out, "--width", "512", "--png"}, &err);
  std::string why = CheckTool(g_render, rc, err, "out.bmp", "out.png");
  if (why.empty() && rc == 0 && !g_render.expectedPng.empty() && vsa_test::ReadBytes(g_render.dir + "out.png") != g_render.expectedPng)
    why = "exit 0 with a PNG unlike the one without faults";
  return why;
}

// ---- vsatool compare: two inputs, a picture and a CSV, both earlier ones kept ----

struct CompareFiles {
  std::string dir, a, b, png, csv;
  Bytes inputA, inputB, expectedPng, expectedCsv;
} g_compare;
const Bytes kEarlierCsv = Pattern(200, 10), kEarlierPng = Pattern(400, 11);

void PrepareCompare() {
  CompareFiles& f = g_compare;
  f.dir = FreshFolder("faults-compare");
  f.a = f.dir + "a.wav";
  f.b = f.dir + "b.wav";
  f.png = f.dir + "out.png";
  f.csv = f.dir + "out.csv";
  // B is A 100 frames later: 4600 frames of 8 kHz mono, past one analysis frame.
  const Bytes samples = Pattern(4500 * 2, 3);
  Bytes later(200, 0);
  later.insert(later.end(), samples.begin(), samples.end());
  f.inputA = vsa_test::MakeWave(1, 1, 8000, 16, Bytes(samples.begin(), samples.end()));
  f.inputB = vsa_test::MakeWave(1, 1, 8000, 16, later);
  ASSERT_TRUE(vsa_test::WriteBytes(f.a, f.inputA));
  ASSERT_TRUE(vsa_test::WriteBytes(f.b, f.inputB));
  ASSERT_TRUE(vsa_test::WriteBytes(f.png, kEarlierPng));
  ASSERT_TRUE(vsa_test::WriteBytes(f.csv, kEarlierCsv));
}

std::string RunCompareOnce() {
  const CompareFiles& f = g_compare;
  std::string err;
  testing::internal::CaptureStdout();
  const int rc = RunTool(vsa::RunCompare, {"compare", f.a, f.b, f.png, "--csv", f.csv}, &err);
  const std::string out = testing::internal::GetCapturedStdout();
  if (vsa_test::ReadBytes(f.a) != f.inputA || vsa_test::ReadBytes(f.b) != f.inputB) return "an input changed";
  const std::vector<std::string> want = {"a.wav", "b.wav", "out.csv", "out.png"};
  if (Listing(f.dir) != want) return "left in the folder: " + Joined(Listing(f.dir));
  if (g_clean && (rc != 0 || out.rfind("lag 100 frames ", 0) != 0)) return "without faults: " + out + err;
  const Bytes png = vsa_test::ReadBytes(f.png), csv = vsa_test::ReadBytes(f.csv);
  if (rc == 0) {
    if (!f.expectedPng.empty() && (png != f.expectedPng || csv != f.expectedCsv))
      return "exit 0 with outputs unlike the ones without faults";
    return "";
  }
  if (rc != 1) return "exit code " + std::to_string(rc);
  if (!OneLine(err)) return "not one line on stderr: " + err;
  if (!out.empty()) return "a failed run printed: " + out;
  if (png != kEarlierPng || csv != kEarlierCsv) return "an earlier output changed: " + err;
  return "";
}

void RecordCompare() {
  g_compare.expectedPng = vsa_test::ReadBytes(g_compare.png);
  g_compare.expectedCsv = vsa_test::ReadBytes(g_compare.csv);
}

// ---- vsatool spectrogram on three threads: a read, seek, open or thread start that fails
// in any worker fails the whole picture with one line, or leaves the picture as it is ----
ToolFiles g_spectrogram;
void PrepareSpectrogram() { PrepareTool(&g_spectrogram, "faults-spectrogram", "out.png"); }
std::string RunSpectrogramOnce() {
  std::string err;
  int rc = RunTool(vsa::RunSpectrogram,
                   {"spectrogram", g_spectrogram.in, g_spectrogram.out, "--size", "320x200", "--fft", "1024", "--threads", "3"}, &err);
  return CheckTool(g_spectrogram, rc, err, "out.png");
}
void RecordSpectrogram() { g_spectrogram.expected = vsa_test::ReadBytes(g_spectrogram.out); }
// ---- vsatool report: it writes no file; it prints the run without faults' report or,
// failing, nothing but one line ----

struct ReportFiles {
  std::string dir, in, source;  // source: the fixture copied in as `in`
  Bytes input;
  std::string expected;  // the report of the run without faults
};
ReportFiles g_reportWave, g_reportFlac;

void PrepareReportOf(ReportFiles* f, const char* folder, const char* name, const Bytes& input) {
  f->dir = FreshFolder(folder);
  f->in = f->dir + name;
  f->input = input;
  ASSERT_TRUE(vsa_test::WriteBytes(f->in, f->input));
}

std::string ProgramFolder();

std::string RunReportOnce(ReportFiles* f) {
  const std::vector<std::string> besideBefore = Listing(ProgramFolder());
  const std::string outPath = vsa_test::ScratchPath("faults-report-out.txt");
  FILE* out = fopen(outPath.c_str(), "w+b");
  if (out == nullptr) return "cannot open the output stream";
  std::vector<std::string> args = {"report", f->in, "--json"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  const int rc = vsa::RunReportTo(static_cast<int>(args.size()), argv.data(), out);
  const std::string err = testing::internal::GetCapturedStderr();
  fclose(out);
  const Bytes printed = vsa_test::ReadBytes(outPath);
  const std::string report(printed.begin(), printed.end());
  if (vsa_test::ReadBytes(f->in) != f->input) return "the input changed";
  if (Listing(f->dir).size() != 1) return "left in the folder: " + Joined(Listing(f->dir));
  if (Listing(ProgramFolder()) != besideBefore) return "left beside the program: " + Joined(Listing(ProgramFolder()));
  if (g_clean) {
    if (rc != 0) return "failed without faults: " + err;
    f->expected = report;
    return "";
  }
  if (rc == 0) return report == f->expected ? "" : "exit 0 with a report unlike the one without faults";
  if (rc != 1) return "exit code " + std::to_string(rc);
  if (!OneLine(err)) return "not one line on stderr: " + err;
  if (!report.empty()) return "a failed run printed a report";
  return "";
}

void PrepareReportWave() { PrepareReportOf(&g_reportWave, "faults-report-wave", "in.wav", SmallWave()); }
std::string RunReportWaveOnce() { return RunReportOnce(&g_reportWave); }
void PrepareReportFlac() {
  PrepareReportOf(&g_reportFlac, "faults-report-flac", "in.flac",
                  vsa_test::ReadBytes(vsa_test::SourcePath("tests/fixtures/flac/depth12_stereo.flac")));
}
std::string RunReportFlacOnce() { return RunReportOnce(&g_reportFlac); }

// ---- vsatool render's batch, on one thread and on three ----
// Whichever thread a fault hits, the batch fails with one line and every file in the
// folder is a whole picture of the run without faults.

struct BatchFiles {
  std::string dir, in;
  Bytes input;
  std::map<std::string, Bytes> expected;  // every output of the run without faults
};
BatchFiles g_batchOne, g_batchThree;

void PrepareBatch(BatchFiles* f, const char* folder) {
  f->dir = FreshFolder(folder);
  f->in = f->dir + "in.wav";
  f->input = SmallWave();
  ASSERT_TRUE(vsa_test::WriteBytes(f->in, f->input));
}

std::map<std::string, Bytes> BatchOutputs(const BatchFiles& f) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : Listing(f.dir))
    if (name != "in.wav") files[name] = vsa_test::ReadBytes(f.dir + name);
  return files;
}

std::string RunBatchOnce(const BatchFiles& f, const char* threads) {
  std::string err;
  // Four pictures: frames 0, 2500, 5000 and 7500.
  const int rc = RunTool(vsa::RunRender, {"render", f.in, f.dir + "b.bmp", "--width", "512", "--every", "2500", "--png",
                                          "--csv", f.dir + "s.csv", "--threads", threads}, &err);
  if (vsa_test::ReadBytes(f.in) != f.input) return "the input changed";
  if (g_clean && rc != 0) return "failed without faults: " + err;
  const std::map<std::string, Bytes> outputs = BatchOutputs(f);
  if (!f.expected.empty()) {
    for (const auto& o : outputs) {
      if (f.expected.count(o.first) == 0) return "left in the folder: " + o.first;
      if (o.second != f.expected.at(o.first)) return "a file unlike the one without faults: " + o.first;
    }
  }
  if (rc == 0) return !f.expected.empty() && outputs.size() != f.expected.size() ? "exit 0 without every file" : "";
  if (rc != 1) return "exit code " + std::to_string(rc);
  if (!OneLine(err)) return "not one line on stderr: " + err;
  return "";
}

void PrepareBatchOne() { PrepareBatch(&g_batchOne, "faults-batch-one"); }
std::string RunBatchOneOnce() { return RunBatchOnce(g_batchOne, "1"); }
void RecordBatchOne() { g_batchOne.expected = BatchOutputs(g_batchOne); }
void PrepareBatchThree() { PrepareBatch(&g_batchThree, "faults-batch-three"); }
std::string RunBatchThreeOnce() { return RunBatchOnce(g_batchThree, "3"); }
void RecordBatchThree() { g_batchThree.expected = BatchOutputs(g_batchThree); }

// ---- The window's conversion into a temporary file next to the program ----
// A stand-in decoder in the MPEG slot reads its file through the platform layer and hands
// its bytes on as 8-bit mono PCM, so every read of it can fail too.

struct WindowConversion {
  std::string dir, in;
  Bytes input;
} g_window;
vsa::FileHandle g_standInFile = vsa::kInvalidFile;

int32_t ReaderOpen(intptr_t instanceOut, intptr_t request) {
  const vsa::OpenRequest* r = reinterpret_cast<const vsa::OpenRequest*>(request);
  if (r->state != vsa::REQUEST_NAME) return 0;
  g_standInFile = vsa::OpenFileForRead(vsa::TextOf(r->name));
  if (g_standInFile == vsa::kInvalidFile) return 0;
  *reinterpret_cast<intptr_t*>(instanceOut) = 1;
  return 1;
}
void ReaderClose(intptr_t) {
  vsa::CloseFile(g_standInFile);
  g_standInFile = vsa::kInvalidFile;
}
uint64_t ReaderSeek(intptr_t, uint64_t frame) { return frame; }
int32_t ReaderDecode(intptr_t, intptr_t buffer, intptr_t bytesOut) {
  uint32_t got = vsa::ReadFile(g_standInFile, reinterpret_cast<void*>(buffer), 1000);
  *reinterpret_cast<uint32_t*>(bytesOut) = got;
  return got < 1000 ? vsa::DECODE_END : vsa::DECODE_MORE;
}
int32_t ReaderProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t) {
  if (message == vsa::PM_INIT) {
    vsa::PluginTable* t = reinterpret_cast<vsa::PluginTable*>(param1);
    t->decoder = vsa::DecoderOps{ReaderProc, ReaderOpen, ReaderClose, ReaderSeek, ReaderDecode};
    return vsa::ATTACH_DECODER;
  }
  if (message == vsa::PM_GETFORMAT && instance) {
    vsa::StreamFormat* f = reinterpret_cast<vsa::StreamFormat*>(param1);
    memset(f, 0, sizeof *f);
    f->sampleRate = 8000;
    f->bitsPerSample = 8;
    f->channels = 1;
    f->blockBytes = 1000;
    return 1;
  }
  return 0;
}
vsa::PluginProc ReaderAccessor() { return ReaderProc; }

void PrepareWindow() {
  g_window.dir = FreshFolder("faults-window");
  g_window.in = g_window.dir + "in.mp3";
  g_window.input = Pattern(5500, 4);
  ASSERT_TRUE(vsa_test::WriteBytes(g_window.in, g_window.input));
}

// The folder the window puts its temporary files in: the program's own.
std::string ProgramFolder() {
  char program[1024];
  if (!vsa::GetProgramPath(program, sizeof program)) return "";
  std::string p(program);
  return p.substr(0, p.find_last_of(vsa::kPathSeparator) + 1);
}

std::string RunWindowOnce() {
  vsa::SetPluginAccessor(vsa::SLOT_MPEG, ReaderAccessor);
  vsa::RegisterPlugins();
  const std::vector<std::string> before = Listing(ProgramFolder());
  // The window's steps: a reserved temporary name, the conversion into it, and on a
  // failure nothing opened and nothing left.
  char temp[512];
  std::string why;
  if (vsa::PrepareConversion(g_window.in.c_str(), temp, sizeof temp)) {
    int ok = vsa::ConvertToWave(g_window.in.c_str(), temp);
    if (g_clean && !ok) why = "failed without faults";
    if (ok) {
      // A converted file is whole: it holds the input after the writer's 46-byte header.
      Bytes wave = vsa_test::ReadBytes(temp);
      if (wave.size() != 46 + g_window.input.size() ||
          !std::equal(g_window.input.begin(), g_window.input.end(), wave.begin() + 46))
        why = "a conversion reported whole is not the input";
      vsa::DeleteTempWave(temp);
    } else if (vsa::FileExists(temp)) {
      why = std::string("a failed conversion left ") + temp;
    }
  }
  vsa::UnregisterPlugins();
  vsa::ResetPluginAccessors();
  if (!why.empty()) return why;
  if (Listing(ProgramFolder()) != before) return "left beside the program: " + Joined(Listing(ProgramFolder()));
  if (vsa_test::ReadBytes(g_window.in) != g_window.input) return "the input changed";
  if (Listing(g_window.dir) != std::vector<std::string>{"in.mp3"}) return "left: " + Joined(Listing(g_window.dir));
  return "";
}

// ---- The window's picture save, over an earlier picture ----

std::string g_bitmapDir, g_bitmapPath;
Bytes g_bitmapLast, g_bitmapExpected;
const Bytes kEarlierPicture = Pattern(500, 8);

void PrepareBitmap() {
  g_bitmapDir = FreshFolder("faults-bitmap");
  g_bitmapPath = g_bitmapDir + "analyze.bmp";
  ASSERT_TRUE(vsa_test::WriteBytes(g_bitmapPath, kEarlierPicture));
}

std::string RunBitmapOnce() {
  vsa::DisplayStartup();
  vsa::ResizeRaster(vsa::STANDARD_VIEW_WIDTH, vsa::STANDARD_VIEW_HEIGHT);
  vsa::Repaint();
  bool saved = vsa::ExportBitmap(g_bitmapPath.c_str());
  vsa::DisplayShutdown();
  if (g_clean && !saved) return "failed without faults";
  g_bitmapLast = vsa_test::ReadBytes(g_bitmapPath);
  if (Listing(g_bitmapDir) != std::vector<std::string>{"analyze.bmp"}) return "left: " + Joined(Listing(g_bitmapDir));
  if (saved && !g_bitmapExpected.empty() && g_bitmapLast != g_bitmapExpected) return "saved, but not the picture";
  if (!saved && g_bitmapLast != kEarlierPicture) return "a failed save lost the earlier picture";
  return "";
}

// ---- Playback and capture on the virtual devices ----

std::string g_playPath;
Bytes g_playData;

void PrepareAudio() {
  // A lost hand-back costs the bounded wait; short ones keep the sweep quick.
  vsa::SetPlaybackStopWait(300);
  vsa::SetCaptureStopWait(300);
  vsa::SelectWaveBackend(vsa::WAVE_BACKEND_VIRTUAL);
  vsa::ResetVirtualWave();
  vsa_test::MessageRecorder::Get().Install();
}

void CleanUpAudio() {
  vsa::SetPlaybackStopWait(0);
  vsa::SetCaptureStopWait(0);
  vsa_test::MessageRecorder::Get().Uninstall();
  vsa::ResetVirtualWave();
  vsa::SelectWaveBackend(vsa::WAVE_BACKEND_SYSTEM);
}

void PreparePlayback() {
  PrepareAudio();
  g_playPath = FreshFolder("faults-play") + "play.wav";
  g_playData = Pattern(8000 * 2 * 6 / 10, 5);  // 0.6 s of 16-bit mono at 8 kHz
  ASSERT_TRUE(vsa_test::WriteBytes(g_playPath, vsa_test::MakeWave(1, 1, 8000, 16, g_playData)));
}

std::string RunPlaybackOnce() {
  vsa_test::MessageRecorder& rec = vsa_test::MessageRecorder::Get();
  rec.Clear();
  std::string why;
  if (vsa::OpenPlayback(g_playPath.c_str(), kWindow) == 1) {
    const int started = vsa::StartPlayback();
    if (started == 1 && !rec.WaitForCount(vsa::UM_PLAYBACK_END, 1, 10000)) why = "playback never ended";
    if (g_clean && started != 1) why = "failed without faults";
    vsa::ClosePlayback();
  } else if (g_clean) {
    why = "failed without faults";
  }
  // What was played is the start of the file, in order.
  Bytes played = vsa::VirtualPlayedBytes();
  if (why.empty() && (played.size() > g_playData.size() || !std::equal(played.begin(), played.end(), g_playData.begin())))
    why = "played bytes that are not the file's";
  if (why.empty() && vsa::VirtualOpenDevices() != 0) why = "a device stayed open";
  if (why.empty() && vsa_test::ReadBytes(g_playPath) != vsa_test::MakeWave(1, 1, 8000, 16, g_playData))
    why = "the file changed";
  vsa::ResetVirtualWave();
  return why;
}

Bytes g_source;

void PrepareCapture() {
  PrepareAudio();
  vsa::SetVirtualWaveSettings(vsa::VirtualWaveSettings{16.0, 0, 0, -1});
  g_source = Pattern(1000, 6);
  vsa::InitCaptureLock();
  vsa::SetCaptureWindow(kWindow);
}

void CleanUpCapture() {
  vsa::DeleteCaptureLock();
  vsa::SetCaptureWindow(0);
  CleanUpAudio();
}

std::string RunCaptureOnce() {
  vsa_test::MessageRecorder& rec = vsa_test::MessageRecorder::Get();
  rec.Clear();
  vsa::SetVirtualInputSamples(g_source.data(), g_source.size());
  std::string why;
  Bytes got;
  const int started = vsa::StartCapture();
  if (g_clean && started != 1) why = "failed without faults";
  if (started == 1) {
    rec.WaitForCount(vsa::UM_CAPTURE_DATA, 2, 400);  // a block takes 16 ms at this speed
    Bytes block(44100);
    for (int i = 0; i < 2; ++i) {
      uint32_t n = vsa::TakeCapturedBlock(block.data(), static_cast<uint32_t>(block.size()));
      got.insert(got.end(), block.begin(), block.begin() + n);
    }
  }
  vsa::StopCapture();
  // Whatever arrived is the source, from its start, in order.
  for (size_t i = 0; i < got.size() && why.empty(); ++i)
    if (got[i] != g_source[i % g_source.size()]) why = "captured bytes out of order";
  if (why.empty() && vsa::VirtualOpenDevices() != 0) why = "a device stayed open";
  return why;
}

void Nothing() {}
void RecordConvert() { g_convert.expected = vsa_test::ReadBytes(g_convert.out); }
void RecordGapless() { g_gapless.expected = vsa_test::ReadBytes(g_gapless.out); }
void RecordRender() {
  g_render.expected = vsa_test::ReadBytes(g_render.out);
  g_render.expectedPng = vsa_test::ReadBytes(g_render.dir + "out.png");
}
void RecordBitmap() { g_bitmapExpected = g_bitmapLast; }

const Scenario kScenarios[] = {
    {"vsatool convert", PrepareConvert, RunConvertOnce, RecordConvert, Nothing},
    {"convert --gapless", PrepareGapless, RunGaplessOnce, RecordGapless, Nothing},
    {"RF64, room kept", PrepareRf64Reserved, RunRf64ReservedOnce, RecordRf64Reserved, Nothing},
    {"RF64, data moved", PrepareRf64Moved, RunRf64MovedOnce, RecordRf64Moved, Nothing},
    {"window conversion", PrepareWindow, RunWindowOnce, Nothing, Nothing},
    {"vsatool render", PrepareRender, RunRenderOnce, RecordRender, Nothing},
    {"vsatool compare", PrepareCompare, RunCompareOnce, RecordCompare, Nothing},
    {"vsatool spectrogram", PrepareSpectrogram, RunSpectrogramOnce, RecordSpectrogram, Nothing},
    {"vsatool report", PrepareReportWave, RunReportWaveOnce, Nothing, Nothing},
    {"report of a FLAC", PrepareReportFlac, RunReportFlacOnce, Nothing, Nothing},
    {"render batch, 1", PrepareBatchOne, RunBatchOneOnce, RecordBatchOne, Nothing},
    {"render batch, 3", PrepareBatchThree, RunBatchThreeOnce, RecordBatchThree, Nothing},
    {"picture save", PrepareBitmap, RunBitmapOnce, RecordBitmap, Nothing},
    {"playback", PreparePlayback, RunPlaybackOnce, Nothing, CleanUpAudio},
    {"capture", PrepareCapture, RunCaptureOnce, Nothing, CleanUpCapture},
};

TEST(FaultInjection, EveryCallOfEveryRunFailsInTurn) {
  int injectedTotal = 0, survivedTotal = 0;
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    // A run without faults: it must end well, and it counts the calls to sweep.
    s.prepare();
    vsa::ArmFault(vsa::FAULT_OPEN, 0);
    g_clean = true;
    std::string clean = s.run();
    g_clean = false;
    ASSERT_EQ(clean, "") << "without faults";
    s.record();
    uint32_t calls[vsa::FAULT_KIND_COUNT];
    for (int k = 0; k < vsa::FAULT_KIND_COUNT; ++k) calls[k] = vsa::FaultCalls(static_cast<FaultKind>(k));
    s.cleanUp();

    int injected = 0, survived = 0;
    std::string perKind;
    const uint32_t startMs = vsa::TickMs();
    for (int k = 0; k < vsa::FAULT_KIND_COUNT; ++k) {
      for (uint32_t n = 1; n <= calls[k]; ++n) {
        s.prepare();
        vsa::ArmFault(static_cast<FaultKind>(k), n);
        std::string why = s.run();
        const bool fired = vsa::FaultInjected();
        vsa::ArmFault(vsa::FAULT_OPEN, 0);
        s.cleanUp();
        if (!fired) continue;
        ++injected;
        if (why.empty())
          ++survived;
        else
          ADD_FAILURE() << s.name << ": " << kKindNames[k] << " call " << n << " failed: " << why;
      }
      perKind += std::string(perKind.empty() ? "" : ", ") + kKindNames[k] + " " + std::to_string(calls[k]);
    }
    printf("  %-18s %4d faults injected, %4d survived (calls: %s; %u ms)\n", s.name, injected, survived,
           perKind.c_str(), vsa::TickMs() - startMs);
    injectedTotal += injected;
    survivedTotal += survived;
  }
  printf("fault injection: %d faults injected, %d survived\n", injectedTotal, survivedTotal);
  EXPECT_GT(injectedTotal, 0);
  EXPECT_EQ(survivedTotal, injectedTotal);
}

}  // namespace
