// vsatool render: one analysis picture of a file, saved as the window saves it. The file
// goes through the same conversion, settings record, SetPosition and Repaint as in the
// window, into a raster of the window's client size, so the bytes are the same.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/bitmap_export.h"
#include "analysis/fft.h"
#include "analysis/painter.h"
#include "analysis/raster.h"
#include "analysis/analysis_state.h"
#include "platform/platform.h"
#include "plugins/registry.h"
#include "tools/commands.h"

namespace vsa {
namespace {

struct RenderOptions {
  const char* input;
  const char* output;
  long long position;
  int widthLog2;
  int window;
  bool linear;
  int channel;
  int waveScale;
  int level;
  bool enlarged;
};

int Fail(const char* what, const char* detail) {
  if (detail != nullptr)
    fprintf(stderr, "vsatool render: %s: %s\n", what, detail);
  else
    fprintf(stderr, "vsatool render: %s\n", what);
  return 1;
}

// A whole decimal number in lo..hi, nothing else around it.
bool ParseNumber(const char* text, long long lo, long long hi, long long* out) {
  if (text == nullptr || *text == 0) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// 0 when the arguments are good; otherwise the error has been printed and 1 returned.
int ParseArguments(int argc, char** argv, RenderOptions* o) {
  o->input = o->output = nullptr;
  o->position = 0;
  o->widthLog2 = 12;
  o->window = WINDOW_BLACKMAN;
  o->linear = false;
  o->channel = 0;
  o->waveScale = 1;
  o->level = 1;
  o->enlarged = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] != '-') {
      if (o->input == nullptr)
        o->input = a;
      else if (o->output == nullptr)
        o->output = a;
      else
        return Fail("unexpected argument", a);
      continue;
    }
    if (strcmp(a, "--linear") == 0) {
      o->linear = true;
      continue;
    }
    if (strcmp(a, "--enlarged") == 0) {
      o->enlarged = true;
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    const bool known = strcmp(a, "--position") == 0 || strcmp(a, "--width") == 0 || strcmp(a, "--window") == 0 ||
                       strcmp(a, "--channel") == 0 || strcmp(a, "--wave-scale") == 0 || strcmp(a, "--level") == 0;
    if (!known) return Fail("unknown option", a);
    if (value == nullptr) return Fail("missing value for", a);
    ++i;
    long long v = 0;
    if (strcmp(a, "--position") == 0) {
      if (!ParseNumber(value, 0, 2147483647LL, &v))
        return Fail("--position must be a frame index 0..2147483647, not", value);
      o->position = v;
    } else if (strcmp(a, "--width") == 0) {
      int log2 = 0;
      if (ParseNumber(value, 256, 4096, &v))
        for (int k = 8; k <= 12; ++k)
          if (v == (1LL << k)) log2 = k;
      if (log2 == 0) return Fail("--width must be 256, 512, 1024, 2048 or 4096, not", value);
      o->widthLog2 = log2;
    } else if (strcmp(a, "--window") == 0) {
      if (strcmp(value, "hanning") == 0)
        o->window = WINDOW_HANNING;
      else if (strcmp(value, "hamming") == 0)
        o->window = WINDOW_HAMMING;
      else if (strcmp(value, "blackman") == 0)
        o->window = WINDOW_BLACKMAN;
      else if (strcmp(value, "rect") == 0)
        o->window = WINDOW_RECT;
      else
        return Fail("--window must be hanning, hamming, blackman or rect, not", value);
    } else if (strcmp(a, "--channel") == 0) {
      if (!ParseNumber(value, 0, 65535, &v))
        return Fail("--channel must be 0 (first two channels) or a channel number, not", value);
      o->channel = static_cast<int>(v);
    } else if (strcmp(a, "--wave-scale") == 0) {
      if (!ParseNumber(value, 1, 8, &v)) return Fail("--wave-scale must be 1..8, not", value);
      o->waveScale = static_cast<int>(v);
    } else {
      if (!ParseNumber(value, 1, 64, &v)) return Fail("--level must be 1..64, not", value);
      o->level = static_cast<int>(v);
    }
  }
  if (o->input == nullptr || o->output == nullptr)
    return Fail(
        "usage: vsatool render IN OUT.bmp [--position N] [--width 256..4096] "
        "[--window hanning|hamming|blackman|rect] [--linear] [--channel K] "
        "[--wave-scale 1..8] [--level 1..64] [--enlarged]",
        nullptr);
  // Also through another spelling of the same path: the picture is moved over OUT at the end.
  if (strcmp(o->input, o->output) == 0 || IsSameFile(o->input, o->output))
    return Fail("the output would overwrite the input", o->output);
  return 0;
}

// Replaces `to` with `from`. rename() replaces an existing file on POSIX; the Windows C
// library refuses, so there the old file goes first (only now that the new one is whole).
bool MoveOver(const char* from, const char* to) {
  if (rename(from, to) == 0) return true;
#ifdef _WIN32
  if (FileExists(to) && remove(to) == 0 && rename(from, to) == 0) return true;
#endif
  return false;
}

// Writes the picture under a fresh name beside `output`, then moves it into place, so an
// existing output survives every failure.
int SavePicture(const char* output) {
  size_t size = strlen(output) + 32;
  char* temp = static_cast<char*>(malloc(size));
  if (temp == nullptr) return Fail("out of memory", nullptr);
  bool reserved = false;
  for (int k = 0; k < 100 && !reserved; ++k) {
    snprintf(temp, size, "%s.part%d", output, k);
    FileHandle f = CreateNewFileForWrite(temp);
    if (f != kInvalidFile) {
      CloseFile(f);
      reserved = true;
    }
  }
  int rc = 0;
  if (!reserved) {
    rc = Fail("cannot create a file beside", output);
  } else if (!SaveRasterBitmap(temp)) {
    DeleteFileAt(temp);
    rc = Fail("cannot write", output);
  } else if (!MoveOver(temp, output)) {
    DeleteFileAt(temp);
    rc = Fail("cannot replace", output);
  }
  free(temp);
  return rc;
}

int Render(const RenderOptions& o) {
  // The window's order: display start-up, the raster sized to the client area, then the
  // plug-ins, then the file.
  DisplayStartup();
  if (o.enlarged)
    ResizeRaster(ENLARGED_VIEW_WIDTH, ENLARGED_VIEW_HEIGHT);
  else
    ResizeRaster(STANDARD_VIEW_WIDTH, STANDARD_VIEW_HEIGHT);
  if (GetRaster().bits == nullptr) return Fail("out of memory", nullptr);
  RegisterPlugins();

  char tempWave[512] = "";
  const char* source = o.input;
  if (!FileExists(o.input)) return Fail("cannot open", o.input);
  if (PrepareConversion(o.input, tempWave, sizeof tempWave)) {
    if (!ConvertToWave(o.input, tempWave)) {
      DeleteTempWave(tempWave);
      return Fail("cannot decode", o.input);
    }
    source = tempWave;
  }
  int rc = 0;
  if (!OpenAnalysis(source)) {
    rc = Fail("not a supported audio file", o.input);
  } else {
    AnalysisSummary summary = GetSummary();
    if (o.channel > static_cast<int>(summary.channels)) {
      char detail[64];
      snprintf(detail, sizeof detail, "%d (the file has %u)", o.channel, summary.channels);
      rc = Fail("no such channel", detail);
    } else {
      AnalysisSettings s = GetSettings();
      s.widthLog2 = o.widthLog2;
      s.window = o.window;
      s.logAxis = o.linear ? 0 : 1;
      s.channel = o.channel;
      s.waveScale = o.waveScale;
      s.enlarged = o.enlarged ? 1 : 0;
      SetSettings(s);
      SetLevelGain(o.level);
      SetPosition(static_cast<int32_t>(o.position));
      Repaint();
      rc = SavePicture(o.output);
    }
  }
  CloseAnalysis();
  DeleteTempWave(tempWave);
  return rc;
}

}  // namespace

int RunRender(int argc, char** argv) {
  RenderOptions options;
  if (ParseArguments(argc, argv, &options) != 0) return 1;
  int rc = Render(options);
  DisplayShutdown();
  UnregisterPlugins();
  return rc;
}

}  // namespace vsa
