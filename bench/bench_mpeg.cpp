// Decoding speed of our MPEG audio decoder against libmpg123 on the same 60-second files,
// made at run time with sox, lame and twolame: a 128 kbit/s joint stereo MP3 and a
// 192 kbit/s stereo MP2. Prints the throughput ratio of each.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mpeg/frame_layer.h"
#include "mpeg/tables.h"

#ifdef VSA_HAVE_MPG123
#include <mpg123.h>
#endif

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// One full decode with our decoder; returns the sample checksum so nothing is optimised out.
long long DecodeOurs(const std::vector<uint8_t>& bytes, size_t* samples) {
  using namespace vsa;
  MpegDecoder* d = nullptr;
  MpegDecoderCreate(&d);
  MpegStreamInfo info;
  long long sum = 0;
  *samples = 0;
  if (MpegDecoderOpen(d, bytes.data(), static_cast<int32_t>(bytes.size()), &info) == MPA_OK) {
    std::vector<uint8_t> block(info.outputBytesPerFrame);
    size_t pos = 0;
    while (pos < bytes.size()) {
      FrameInput in = {bytes.data() + pos, static_cast<int32_t>(bytes.size() - pos), block.data()};
      FrameResult res;
      if (MpegDecoderDecodeFrame(d, &in, &res) != MPA_OK) break;
      pos += static_cast<size_t>(res.frameBytes);
      sum += block[100];
      *samples += static_cast<size_t>(res.outputBytes / 2);
    }
  }
  MpegDecoderFree(d);
  return sum;
}

#ifdef VSA_HAVE_MPG123
long long DecodeMpg123(const std::vector<uint8_t>& bytes, size_t* samples, const char* decoder) {
  int err = 0;
  mpg123_handle* mh = mpg123_new(decoder, &err);
  if (!mh) return 0;
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_open_feed(mh);
  std::vector<unsigned char> buf(1 << 16);
  size_t done = 0;
  long long sum = 0;
  *samples = 0;
  int rc = mpg123_decode(mh, bytes.data(), bytes.size(), buf.data(), buf.size(), &done);
  for (;;) {
    if (done) sum += buf[100];
    *samples += done / 2;
    if (rc == MPG123_ERR || rc == MPG123_NEED_MORE) break;
    rc = mpg123_decode(mh, nullptr, 0, buf.data(), buf.size(), &done);
  }
  mpg123_delete(mh);
  return sum;
}
#endif

struct Case {
  const char* what;
  const char* file;
  const char* encode;  // shell command from src.wav (in the folder) to the file
  double required;
};

// Processor time of this process: a run that the machine's other load pushes off the
// processor does not count the time it waited.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs alternate between the decoders, and the ratio of each pair of neighbouring runs
// counts: load from other processes on the machine affects both alike. The median of those
// ratios is the figure; the best time of each is printed beside it.
int RunCase(const Case& c, const std::vector<uint8_t>& bytes, long long* sink) {
  const int runs = 21;
  size_t samples = 0;
  std::vector<double> ours;
#ifdef VSA_HAVE_MPG123
  std::vector<double> ref, refSse, ratios, sseRatios;
  size_t refSamples = 0, sseSamples = 0;
  mpg123_handle* probe = mpg123_new(nullptr, nullptr);
  std::string refDecoder = probe ? mpg123_current_decoder(probe) : "?";
  if (probe) mpg123_delete(probe);
#endif
  for (int i = 0; i < runs; ++i) {
    double a = CpuSeconds();
    *sink += DecodeOurs(bytes, &samples);
    ours.push_back(CpuSeconds() - a);
#ifdef VSA_HAVE_MPG123
    a = CpuSeconds();
    *sink += DecodeMpg123(bytes, &refSamples, nullptr);
    ref.push_back(CpuSeconds() - a);
    ratios.push_back(ref.back() / ours.back());
    // Its SSE build as well.
    a = CpuSeconds();
    *sink += DecodeMpg123(bytes, &sseSamples, "x86-64");
    if (sseSamples) {
      refSse.push_back(CpuSeconds() - a);
      sseRatios.push_back(refSse.back() / ours.back());
    }
#endif
  }
  const double best = *std::min_element(ours.begin(), ours.end());
  printf("%s\n", c.what);
  printf("  ours:      best %.1f ms for %zu samples (%.0fx real time)\n", best * 1e3, samples,
         60.0 / best);
#ifdef VSA_HAVE_MPG123
  const double refBest = *std::min_element(ref.begin(), ref.end());
  printf("  libmpg123 (%s, its default here): best %.1f ms for %zu samples (%.0fx real time)\n",
         refDecoder.c_str(), refBest * 1e3, refSamples, 60.0 / refBest);
  if (!refSse.empty())
    printf("  libmpg123 (x86-64 SSE): best %.1f ms; ratio ours/that: median %.2f\n",
           *std::min_element(refSse.begin(), refSse.end()) * 1e3, Median(sseRatios));
  printf(
      "  throughput ratio ours/libmpg123: median %.2f of %d alternating runs, best times %.2f "
      "(required >= %.1f)\n",
      Median(ratios), runs, refBest / best, c.required);
#else
  printf("  libmpg123 not available: no ratio\n");
#endif
  return samples ? 0 : 1;
}

}  // namespace

int main() {
  vsa::MpegBuildTables();
#ifdef VSA_HAVE_MPG123
  mpg123_init();
#endif
  const char* tmpEnv = getenv("TMPDIR");
  std::string dir = std::string(tmpEnv && *tmpEnv ? tmpEnv : "/tmp") + "/vsa-bench-mpeg-" +
                    std::to_string(getpid());
  const Case cases[] = {
      {"Layer III, 128 kbit/s joint stereo MP3", "src.mp3",
       "lame --quiet -b 128 -m j src.wav src.mp3", 1.1},
      {"Layer II, 192 kbit/s stereo MP2", "src.mp2", "twolame --quiet -b 192 -m s src.wav src.mp2",
       1.0},
  };
  std::string make = "mkdir -p '" + dir + "' && cd '" + dir +
                     "' && sox -q -n -r 44100 -c 2 -b 16 src.wav synth 60 pinknoise synth 60 sine "
                     "mix 200-6000 gain -6";
  for (const Case& c : cases) make += std::string(" && ") + c.encode;
  int status = 0;
  if (system(make.c_str()) != 0) {
    fprintf(stderr, "bench_mpeg: could not make the test files with sox, lame and twolame\n");
    status = 1;
  }
  std::vector<std::vector<uint8_t>> files;
  for (const Case& c : cases) files.push_back(ReadAll(dir + "/" + c.file));
  std::string clean = "rm -rf '" + dir + "'";
  if (system(clean.c_str()) != 0) fprintf(stderr, "bench_mpeg: %s failed\n", clean.c_str());
  long long sink = 0;
  for (size_t i = 0; i < files.size() && status == 0; ++i) {
    if (files[i].empty()) return 1;
    status |= RunCase(cases[i], files[i], &sink);
  }
  return sink == 42 ? 2 : status;
}
