/*
 * Gives tests their files on disk, byte images built in memory, a fake input stream and a plain
 * MPEG decode to compare with. Paths come either from a per-process scratch folder or from the
 * source tree, the latter converted for the platform and checked for existence. The Put functions
 * append to a growing vector, and MakeWave chains them into a whole file. The stream callbacks
 * keep no state of their own: a handle is the address of the test's MemoryStream, so the test can
 * inspect position and counters afterwards.
 */
#include "tests/unit/test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "mpeg/frame_layer.h"
#include "mpeg/tables.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#define vsa_mkdir(p) _mkdir(p)
#define vsa_getpid _getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#define vsa_mkdir(p) mkdir(p, 0755)
#define vsa_getpid getpid
#endif

namespace vsa_test {

// On Windows "/src/a.ogg" becomes "Z:\src\a.ogg"; the leading slash must be tested before the loop
// turns it round. Elsewhere the path comes back unchanged.
static std::string ToNative(std::string path) {
#ifdef _WIN32
  // The Windows build runs under Wine: Linux absolute paths live on drive Z:.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

// The name is made once and kept for the process; the process id in it keeps parallel runs apart.
// The trailing separator lets ScratchPath simply append.
std::string ScratchDir() {
  static std::string dir;
  if (dir.empty()) {
    char tmp[512];
    if (!vsa::GetTempFolder(tmp, sizeof tmp)) strcpy(tmp, ".");
    char name[600];
    snprintf(name, sizeof name, "%svsa-unit-%d", tmp, static_cast<int>(vsa_getpid()));
    vsa_mkdir(name);
    dir = std::string(name) + vsa::kPathSeparator;
  }
  return dir;
}

std::string ScratchPath(const std::string& name) { return ScratchDir() + name; }

namespace {
struct PendingCall {
  std::function<void()> call;
};
void RunPendingCall(void* arg) { static_cast<PendingCall*>(arg)->call(); }
}  // namespace

void MustReturn(const char* what, const std::function<void()>& call) {
  // Left to the thread if it never comes back: the run ends before anything could free it.
  PendingCall* pending = new PendingCall;
  pending->call = call;
  vsa::ThreadHandle thread = vsa::StartThread(RunPendingCall, pending);
  ASSERT_NE(thread, vsa::kInvalidThread) << what;
  if (!vsa::WaitThread(thread, 30000)) {
    ADD_FAILURE() << what << " did not return: it waits on a lock that nothing will release";
    // _Exit need not flush stdio buffers, so the failure message could be lost without this.
    fflush(stdout);
    std::_Exit(1);
  }
  // Reached only after the thread has finished, so nothing still uses the call.
  delete pending;
}

std::string SourcePath(const std::string& relative) {
  std::string path = ToNative(std::string(VSA_SOURCE_DIR) + "/" + relative);
  // A non-fatal failure: the path is still returned and the test runs on.
  if (!vsa::FileExists(path.c_str())) ADD_FAILURE() << "test data missing: " << path;
  return path;
}

std::string DataPath(const std::string& relative) { return SourcePath("tests/data/" + relative); }

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; its result counts
  // because buffered bytes may fail only then.
  return fclose(f) == 0 && ok;
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// Copies exactly four characters without a terminator, so fourcc must hold at least four.
void PutTag(std::vector<uint8_t>& out, const char* fourcc) { out.insert(out.end(), fourcc, fourcc + 4); }

std::vector<uint8_t> MakeWave(uint16_t formatTag, uint16_t channels, uint32_t sampleRate,
                              uint16_t bitsPerSample, const std::vector<uint8_t>& data, uint32_t subFormat) {
  std::vector<uint8_t> fmt;
  // Bytes per frame: 16-bit stereo gives 2 * (16 / 8) = 4, hence 176400 bytes a second at 44100
  // Hz.
  uint16_t blockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));
  PutU16(fmt, formatTag);
  PutU16(fmt, channels);
  PutU32(fmt, sampleRate);
  PutU32(fmt, sampleRate * blockAlign);
  PutU16(fmt, blockAlign);
  PutU16(fmt, bitsPerSample);
  if (formatTag == 0xFFFE) {
    // The extension's 22 bytes are 2 of valid bits, 4 of channel mask and 16 of GUID; with this
    // size field fmt grows from 16 to 40.
    PutU16(fmt, 22);
    PutU16(fmt, bitsPerSample);
    PutU32(fmt, channels == 2 ? 3 : 0);
    // Sub-format GUID {0000000X-0000-0010-8000-00AA00389B71}.
    PutU32(fmt, subFormat);
    static const uint8_t guid_rest[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), guid_rest, guid_rest + 12);
  }
  std::vector<uint8_t> out;
  PutTag(out, "RIFF");
  // Counts what follows this field, padding included: a 16-byte fmt and 3 data bytes give 4 + 8 +
  // 16 + 8 + 3 + 1 = 40.
  PutU32(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size() + (data.size() & 1)));
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutU32(out, static_cast<uint32_t>(fmt.size()));
  out.insert(out.end(), fmt.begin(), fmt.end());
  PutTag(out, "data");
  PutU32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // RIFF chunks start at even offsets; the pad byte is left out of the data chunk's own size.
  if (data.size() & 1) out.push_back(0);
  return out;
}

namespace {

MemoryStream* Stream(intptr_t handle) { return reinterpret_cast<MemoryStream*>(handle); }

int32_t MemoryOpen(intptr_t handleOut, intptr_t) { return handleOut ? 1 : 0; }
void MemoryClose(intptr_t handle) {
  if (handle) Stream(handle)->closed = true;
}
int32_t MemorySeek(intptr_t handle, uint32_t low, uint32_t high, intptr_t) {
  if (!handle) return 0;
  Stream(handle)->position = static_cast<uint64_t>(high) << 32 | low;
  return 1;
}
int32_t MemoryRead(intptr_t handle, intptr_t buffer, uint32_t size) {
  MemoryStream* s = Stream(handle);
  if (!s) return 0;
  ++s->reads;
  // Bounded by the bytes held, not by size. The test keeps the unsigned subtraction from wrapping
  // after a seek past the end, where a read returns 0.
  uint64_t left = s->position < s->bytes.size() ? s->bytes.size() - s->position : 0;
  uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
  if (n) memcpy(reinterpret_cast<void*>(buffer), s->bytes.data() + s->position, n);
  s->position += n;
  if (s->position > s->furthestRead) s->furthestRead = s->position;
  return static_cast<int32_t>(n);
}
int32_t MemoryQuery(intptr_t handle, uint32_t what, intptr_t answer) {
  vsa::StreamQuery* q = reinterpret_cast<vsa::StreamQuery*>(answer);
  if (!handle || !q) return 0;
  // Written even for a question that is then refused with 0.
  q->what = what;
  if (what != vsa::QUERY_SIZE) return 0;
  q->answer.size = Stream(handle)->size;
  return 1;
}

}  // namespace

vsa::StreamOps MemoryStreamOps() {
  vsa::StreamOps ops;
  memset(&ops, 0, sizeof ops);
  ops.open = MemoryOpen;
  ops.close = MemoryClose;
  ops.seek = MemorySeek;
  ops.read = MemoryRead;
  ops.query = MemoryQuery;
  return ops;
}

std::vector<uint8_t> DecodeMpegFrames(const std::vector<uint8_t>& bytes, size_t start) {
  using namespace vsa;
  MpegBuildTables();
  std::vector<uint8_t> out;
  MpegDecoder* d = nullptr;
  // Checking start first keeps the later size subtraction from wrapping, and leaves no decoder to
  // free on this return.
  if (start > bytes.size() || MpegDecoderCreate(&d) != MPA_OK) return out;
  MpegStreamInfo info;
  if (MpegDecoderOpen(d, bytes.data() + start, static_cast<int32_t>(bytes.size() - start), &info) == MPA_OK) {
    std::vector<uint8_t> block(info.outputBytesPerFrame);
    for (size_t pos = start; pos < bytes.size();) {
      FrameInput in = {bytes.data() + pos, static_cast<int32_t>(bytes.size() - pos), block.data()};
      FrameResult res;
      if (MpegDecoderDecodeFrame(d, &in, &res) != MPA_OK) break;
      out.insert(out.end(), block.begin(), block.end());
      // Input advances by the frame's own length, while each decoded frame adds one full block to
      // the output.
      pos += static_cast<size_t>(res.frameBytes);
    }
  }
  MpegDecoderFree(d);
  return out;
}

}  // namespace vsa_test
