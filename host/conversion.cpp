// Converting a file into a temporary WAVE file, the temporary names, and the file the
// analysis reads for a user's file.
#include "host/conversion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/registry.h"

namespace vsa {

namespace {

struct Conversion {
  int continueFlag;      // conversion goes on while 1
  ConversionPump pump;   // installed by the window (and by vsatool convert, for interrupts)
  int place;             // TEMP_BESIDE_PROGRAM or TEMP_IN_TEMP_FOLDER
  bool quitSeen;         // the pump took a quit during the last conversion
  bool writeFailed;      // the last conversion's output could not be written whole
  bool readFailed;       // a read of the last conversion failed
  bool cut;              // the last conversion stopped at its byte limit
  char reserved[512];    // temporary name created by PrepareConversion, not yet converted
  char analysed[512];    // the temporary WAVE file PrepareAnalysisFile made; "" for none
};
Conversion g_conversion;

void ForgetReservedName() {
  if (g_conversion.reserved[0]) DeleteFileAt(g_conversion.reserved);
  g_conversion.reserved[0] = 0;
}

// Creates an empty file of a fresh name in the folder of base (a full path ending in
// ".wav"), so the conversion never replaces an existing file: base itself, or base with
// "-N" before ".wav" when that is taken. 0 when the folder cannot take a new file.
int ReserveInFolder(const char* base, char* out, size_t size) {
  const size_t len = strlen(base);
  if (len < 4 || len + 1 > size) return 0;
  return CreateFreshFile(base, len - 4, base + len - 4, true, "-", 1, out, size);
}

// The decision of NeedsConversion for a path whose codec id is known.
int NeedsConversionOf(const char* path, int32_t id) {
  if (id == CODEC_NONE) return 0;
  if (id == CODEC_WAVE) {
    // Probe: integer or float PCM is analysed as it is; anything else the container
    // accepts (MPEG audio inside WAVE) is converted.
    DecoderHandle* probe = nullptr;
    DecodedFormat format;
    if (!OpenDecoderAs(&probe, path, CODEC_WAVE, &format)) return 0;
    CloseDecoder(probe);
    if (format.codecId == CODEC_LPCM) return 0;
  }
  return 1;
}

// PrepareConversion for a path whose codec id is known.
int PrepareConversionOf(const char* path, int32_t id, char* nameOut, size_t nameSize) {
  if (!path || !nameOut || nameSize == 0) return 0;
  nameOut[0] = 0;
  // A name reserved by an earlier call that was never converted is not needed any more.
  ForgetReservedName();
  if (!NeedsConversionOf(path, id)) return 0;

  char program[1024];
  char reserved[1024];
  if (g_conversion.place != TEMP_BESIDE_PROGRAM || !GetProgramPath(program, sizeof program)) program[0] = 0;
  if (!ReserveTempWaveName(program[0] ? program : nullptr, GetLocalTimeNow(), reserved, sizeof reserved)) return 0;
  if (!CopyText(nameOut, nameSize, reserved) ||
      !CopyText(g_conversion.reserved, sizeof g_conversion.reserved, reserved)) {
    DeleteFileAt(reserved);
    nameOut[0] = 0;
    return 0;
  }
  return 1;
}

// Stop after this many empty blocks in a row: a decoder that neither ends nor delivers
// would otherwise hold the window for ever.
const uint32_t kMaxEmptyBlocks = 1u << 16;

int ConvertWith(const char* path, const char* outName, int32_t id, uint64_t maxBytes, uint32_t options) {
  g_conversion.quitSeen = false;
  g_conversion.writeFailed = false;
  g_conversion.readFailed = false;
  g_conversion.cut = false;
  const uint32_t readFailures = FileReadFailures();
  DecoderHandle* decoder = nullptr;
  DecodedFormat format;
  int converted = 0;
  if (OpenDecoderAs(&decoder, path, id, &format, options)) {
    if (format.blockBytes > 0 && OpenWaveWriter(outName, format)) {
      uint8_t* buffer = static_cast<uint8_t*>(calloc(1, format.blockBytes));
      if (buffer) {
        g_conversion.continueFlag = 1;
        uint64_t total = 0;
        uint32_t empty = 0;
        do {
          uint32_t bytes = 0;
          const bool ended = DecodeBlock(decoder, buffer, &bytes) != DECODE_MORE;
          if (ended) g_conversion.continueFlag = 0;
          // A decoder claiming more than it was given room for is not believed.
          if (bytes > format.blockBytes) bytes = format.blockBytes;
          if (bytes) {
            if (!WriteBlock(buffer, bytes)) {
              // A full disk or a failed write: the file is not what was decoded.
              g_conversion.writeFailed = true;
              break;
            }
            total += bytes;
            if (maxBytes != CONVERSION_NO_LIMIT && total > maxBytes && !ended && g_conversion.continueFlag == 1) {
              g_conversion.cut = true;
              g_conversion.continueFlag = 0;
            }
            empty = 0;
          } else if (++empty >= kMaxEmptyBlocks) {
            g_conversion.continueFlag = 0;
          }
          if (g_conversion.pump && !g_conversion.pump()) {
            g_conversion.quitSeen = true;
            g_conversion.continueFlag = 0;
          }
        } while (g_conversion.continueFlag == 1);
        free(buffer);
        // A failed read looks like the end of the stream to a decoder: a copy cut short
        // there is not the file.
        g_conversion.readFailed = FileReadFailures() != readFailures;
        converted = g_conversion.writeFailed || g_conversion.readFailed ? 0 : 1;
        if (!converted) g_conversion.cut = false;
      }
      if (!CloseWaveWriter()) {
        g_conversion.writeFailed = true;
        g_conversion.cut = false;
        converted = 0;
      }
      if (!converted) DeleteFileAt(outName);
    }
    CloseDecoder(decoder);
  }
  g_conversion.continueFlag = 0;
  if (strcmp(outName, g_conversion.reserved) == 0) {
    // The name is the caller's now, or (when nothing was converted) free again.
    if (converted) g_conversion.reserved[0] = 0;
    else ForgetReservedName();
  }
  return converted;
}

}  // namespace

int PrepareAnalysisFile(const char* path, const ConversionNotice* notice, uint64_t maxBytes,
                        uint32_t decodeOptions) {
  Conversion& c = g_conversion;
  ReleaseAnalysisFile();
  c.quitSeen = c.writeFailed = c.readFailed = c.cut = false;
  if (!path) return ANALYSIS_FILE_AS_IS;
  const int32_t id = CodecOfPath(path);
  // No temporary name to be had is no reason to refuse the file: it is then tried as is.
  if (!PrepareConversionOf(path, id, c.analysed, sizeof c.analysed)) return ANALYSIS_FILE_AS_IS;
  if (notice && notice->starting) notice->starting(path);
  const int converted = ConvertWith(path, c.analysed, id, maxBytes, decodeOptions);
  if (notice && notice->ended) notice->ended();
  if (!converted) {
    c.analysed[0] = 0;  // ConvertWith has deleted it
    return ANALYSIS_FILE_FAILED;
  }
  return ANALYSIS_FILE_CONVERTED;
}

const char* TemporaryWavePath() { return g_conversion.analysed; }

void ReleaseAnalysisFile() { DeleteTempWave(g_conversion.analysed); }

int ComposeTempWaveName(const char* programPath, char separator, uint32_t codePage, const LocalTime& when,
                        char* nameOut, size_t nameSize) {
  if (!programPath || !nameOut || nameSize < 19) return 0;
  const char set[2] = {separator, 0};
  const char* sep = FindLastOf(programPath, set, codePage);
  if (!sep) return 0;
  const size_t dirLen = static_cast<size_t>(sep - programPath) + 1;
  char file[64];
  int n = snprintf(file, sizeof file, "%04d%02d%02d%02d%02d%02d.wav", when.year, when.month, when.day, when.hour,
                   when.minute, when.second);
  if (n < 0 || dirLen + static_cast<size_t>(n) + 1 > nameSize) return 0;
  memmove(nameOut, programPath, dirLen);
  memcpy(nameOut + dirLen, file, static_cast<size_t>(n) + 1);
  return 1;
}

int ReserveTempWaveName(const char* programPath, const LocalTime& when, char* nameOut, size_t nameSize) {
  if (!nameOut || nameSize == 0) return 0;
  nameOut[0] = 0;
  char candidate[1024];
  if (programPath && ComposeTempWaveName(programPath, kPathSeparator, PathCodePage(), when, candidate, sizeof candidate) &&
      ReserveInFolder(candidate, nameOut, nameSize))
    return 1;
  // The program's folder may be read-only (an installed copy): use the temporary folder.
  char temp[1024];
  if (!GetTempFolder(temp, sizeof temp - 8)) return 0;
  strcat(temp, "x");  // stands for the program's file name
  if (ComposeTempWaveName(temp, kPathSeparator, PathCodePage(), when, candidate, sizeof candidate) &&
      ReserveInFolder(candidate, nameOut, nameSize))
    return 1;
  nameOut[0] = 0;
  return 0;
}

int NeedsConversion(const char* path) {
  if (!path) return 0;
  return NeedsConversionOf(path, CodecOfPath(path));
}

int PrepareConversion(const char* path, char* nameOut, size_t nameSize) {
  if (!path) return 0;
  return PrepareConversionOf(path, CodecOfPath(path), nameOut, nameSize);
}

int ConvertToWave(const char* path, const char* tempName, uint32_t decodeOptions) {
  if (!path || !tempName) return 0;
  int32_t id = CodecOfPath(path);
  if (id == CODEC_NONE) {
    if (strcmp(tempName, g_conversion.reserved) == 0) ForgetReservedName();
    return 0;
  }
  return ConvertWith(path, tempName, id, CONVERSION_NO_LIMIT, decodeOptions);
}

int ConvertToWaveAs(const char* path, const char* outName, int32_t codecId, uint32_t decodeOptions) {
  if (!path || !outName) return 0;
  return ConvertWith(path, outName, codecId, CONVERSION_NO_LIMIT, decodeOptions);
}

void SetTemporaryPlace(int place) { g_conversion.place = place; }

void StopConversion() { g_conversion.continueFlag = 0; }

void SetConversionPump(ConversionPump pump) { g_conversion.pump = pump; }

bool ConversionQuitSeen() { return g_conversion.quitSeen; }

bool ConversionWriteFailed() { return g_conversion.writeFailed; }

bool ConversionReadFailed() { return g_conversion.readFailed; }

bool ConversionCut() { return g_conversion.cut; }

void DeleteTempWave(char* path) {
  if (!path || !path[0]) return;
  DeleteFileAt(path);
  if (strcmp(path, g_conversion.reserved) == 0) g_conversion.reserved[0] = 0;
  path[0] = 0;
}

void EndConversion() {
  // Window destruction dispatched from inside a conversion: let the loop end first.
  StopConversion();
  ForgetReservedName();
}

}  // namespace vsa
