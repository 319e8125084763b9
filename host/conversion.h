// Converting a file into a temporary WAVE file, the temporary names, and the one way to
// get the file the analysis reads for a user's file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/registry.h"
#include "platform/platform.h"

namespace vsa {

// ---- The file to analyse ---------------------------------------------------------------
// The window, vsatool render and vsatool spectrogram open a user's file through this: the
// codec is decided once, the file is converted when it must be, and the temporary WAVE
// file is this module's own until ReleaseAnalysisFile (or the next PrepareAnalysisFile).
enum : int {
  ANALYSIS_FILE_FAILED = 0,     // the conversion failed (ConversionWriteFailed / ReadFailed say why)
  ANALYSIS_FILE_AS_IS = 1,      // analyse the file itself
  ANALYSIS_FILE_CONVERTED = 2,  // analyse TemporaryWavePath()
};

// Told around a conversion; either may be null.
struct ConversionNotice {
  void (*starting)(const char* path);  // before the first block is decoded
  void (*ended)();                     // after the last one, whatever the outcome
};

// maxBytes: a conversion stops once it has written more than this (ConversionCut then
// says so); 0 writes the whole stream. The window keeps its temporary file below
// WINDOW_CONVERSION_MAX_BYTES; vsatool analyses the whole file. decodeOptions (DECODE_*
// of host/registry.h): DECODE_GAPLESS decodes an MP3 without the encoder delay and padding
// its LAME header records; the window always decodes plainly.
int PrepareAnalysisFile(const char* path, const ConversionNotice* notice, uint64_t maxBytes,
                        uint32_t decodeOptions = DECODE_PLAIN);
const uint64_t WINDOW_CONVERSION_MAX_BYTES = 2100000000u;
const uint64_t CONVERSION_NO_LIMIT = 0;
// The temporary WAVE file of the last conversion; "" when there is none.
const char* TemporaryWavePath();
// Deletes the temporary WAVE file, if any.
void ReleaseAnalysisFile();

// ---- The steps -------------------------------------------------------------------------
// The decision of PrepareConversion alone: 1 when the file must be converted (by its
// extension; a ".wav" file by what the container finds in it), 0 when it is opened as is.
int NeedsConversion(const char* path);
// 1 when the file must be converted first (nameOut then holds the temporary WAVE name,
// whose file has been created empty so nothing else takes the name); 0 when the file is
// opened directly. nameSize is the size of nameOut (the window passes 512).
int PrepareConversion(const char* path, char* nameOut, size_t nameSize);
// Where the temporary WAVE files go. The window's rule: the program's folder, or the
// temporary folder when that one takes no new file. vsatool's: the temporary folder alone
// (TMPDIR or /tmp, %TEMP% on Windows), as an installed program's folder is the system's.
enum : int { TEMP_BESIDE_PROGRAM = 0, TEMP_IN_TEMP_FOLDER = 1 };
void SetTemporaryPlace(int place);
// The temporary name from the program's path (in codePage) and a time: the directory of
// programPath (up to its last separator) plus "YYYYMMDDhhmmss.wav". 0 when it does not fit
// or programPath has no separator.
int ComposeTempWaveName(const char* programPath, char separator, uint32_t codePage, const LocalTime& when,
                        char* nameOut, size_t nameSize);
// Creates an empty file of a fresh temporary name: in the folder of programPath (may be
// null), or in the system's temporary folder when that folder cannot take a new file.
// An existing file is never reused: "-1", "-2", ... go before ".wav" when the name is taken.
int ReserveTempWaveName(const char* programPath, const LocalTime& when, char* nameOut, size_t nameSize);
// Decodes the whole of path into tempName: a plain WAVE file while its sizes fit in 32
// bits, an RF64 file above. 1 when a WAVE file was written (also when stopped early: it
// then holds the blocks decoded so far); 0 when nothing could be converted or the file
// could not be written whole (a full disk) or a read of the input failed, in which case
// the output is deleted and a name reserved by PrepareConversion is free again.
int ConvertToWave(const char* path, const char* tempName, uint32_t decodeOptions = DECODE_PLAIN);
// ConvertToWave for a file taken to be of codecId (see OpenDecoderAs), decoded with
// decodeOptions (DECODE_*).
int ConvertToWaveAs(const char* path, const char* outName, int32_t codecId, uint32_t decodeOptions = DECODE_PLAIN);
void StopConversion();

// The host's message pump, called after every converted block. It returns 0 when it took
// a quit message: the conversion then stops, and the host posts the quit again.
typedef int (*ConversionPump)();
void SetConversionPump(ConversionPump pump);
// True when the last ConvertToWave was stopped by a quit message seen by the pump.
bool ConversionQuitSeen();
// True when the last ConvertToWave failed because its output could not be written whole
// (LastFileError says why).
bool ConversionWriteFailed();
// True when it failed because a read of the input failed (LastFileError says why).
bool ConversionReadFailed();
// True when the last conversion stopped at its byte limit with more of the stream to come.
bool ConversionCut();

// Deletes a temporary WAVE file named in path (when path is not empty) and clears path.
// The window calls it on close, before the next open and at exit.
void DeleteTempWave(char* path);

// Stops a conversion on the stack and frees every temporary name this module holds; run
// when the plug-ins are detached.
void EndConversion();

}  // namespace vsa
