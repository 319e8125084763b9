// The whole-file spectrogram: time across, frequency up, one panel per channel, drawn into
// the raster with its axes, colour legend and title. The columns are shared among worker
// threads, each with a reader of its own that reads its columns' span of the WAVE file
// front to back; memory depends on the picture, the FFT length and the workers only, and
// the picture is the same for any number of them.
#pragma once
#include <cstdint>

namespace vsa {

enum {
  SPECTROGRAM_MIN_FFT_LOG2 = 8,   // 256 points
  SPECTROGRAM_MAX_FFT_LOG2 = 13,  // 8192 points (a real transform on the 4096-point FFT)
  SPECTROGRAM_MIN_WIDTH = 320,
  SPECTROGRAM_MIN_HEIGHT = 120,
  SPECTROGRAM_MAX_SIDE = 8192,
  SPECTROGRAM_MIN_RANGE_DB = 10,
  SPECTROGRAM_MAX_RANGE_DB = 300,
  SPECTROGRAM_MAX_PANELS = 64,
  SPECTROGRAM_MIN_FLOOR_DB = -300,  // the darkest colour's level, dB re full scale
  SPECTROGRAM_MAX_FLOOR_DB = 0,
  SPECTROGRAM_MAX_THREADS = 256,
};

// The colour scale occupies raster entries FIRST .. FIRST + COUNT - 1, darkest first; the
// fixed colours 0..7 and white (255) stay for axes and text.
enum { SPECTROGRAM_FIRST_COLOUR = 8, SPECTROGRAM_COLOUR_COUNT = 247 };

enum SpectrogramError {
  SPECTROGRAM_OK = 0,
  SPECTROGRAM_BAD_OPTIONS,
  SPECTROGRAM_CANNOT_OPEN,
  SPECTROGRAM_UNSUPPORTED,
  SPECTROGRAM_TOO_SHORT,
  SPECTROGRAM_NO_SUCH_CHANNEL,
  SPECTROGRAM_TOO_MANY_PANELS,
  SPECTROGRAM_NO_MEMORY,
  SPECTROGRAM_READ_FAILED,
  SPECTROGRAM_PAST_THE_END,     // the part asked for starts at or after the file's end
  SPECTROGRAM_ABOVE_HALF_RATE,  // the frequency axis reaches over half the sample rate
  SPECTROGRAM_NOT_READABLE,  // the file reader refused it: LastWaveOpenError says why
  SPECTROGRAM_INTERRUPTED,   // Interrupted() came true while the columns were drawn
  SPECTROGRAM_ERROR_COUNT
};
// An English sentence for each error, for the command line.
const char* SpectrogramErrorText(int error);

// Columns drawn so far of all of them; called on the calling thread only.
typedef void (*SpectrogramProgress)(uint64_t columnsDone, uint64_t columnsTotal, void* arg);

struct SpectrogramOptions {
  int32_t width, height;  // the whole picture, pixels
  int32_t fftLog2;        // transform length, SPECTROGRAM_MIN_FFT_LOG2 .. MAX
  int32_t window;         // WINDOW_HANNING .. WINDOW_RECT
  int32_t linear;         // 1 linear frequency axis, 0 logarithmic
  int32_t rangeDb;        // dB from the darkest colour to the lightest
  int32_t channel;        // 0 every channel; k >= 1 channel k alone
  const char* title;      // the title line starts with this (non-ASCII bytes are drawn as
                          // '?'); the sample format and duration follow; may be null
  SpectrogramProgress progress;  // may be null; called as the columns are drawn
  void* progressArg;
  int32_t topDb;          // level of the lightest colour, dB re full scale; the darkest
                          // is topDb - rangeDb, from SPECTROGRAM_MIN_FLOOR_DB to MAX
  // The part of the file shown: from fromSeconds to toSeconds, 0 being the end of the
  // file (a later end is taken as the end too).
  double fromSeconds, toSeconds;
  // The frequency axis: lowHz 0 is 20 Hz on a logarithmic axis and 0 Hz on a linear one;
  // highHz 0 is half the sample rate, and more than that is refused.
  double lowHz, highHz;
  int32_t threads;  // worker threads, 1 .. SPECTROGRAM_MAX_THREADS; 0 one per processor
};
// 1000 x 500, 2048 points, Hanning, logarithmic, 120 dB up to full scale, every channel,
// the whole file from 20 Hz to half the rate, no title, one worker per processor.
SpectrogramOptions DefaultSpectrogramOptions();

// One panel's place in the raster: the plot area inside its frame.
struct SpectrogramPanel {
  int32_t left, top, width, height;  // pixels, origin top-left
  int32_t channel;                   // 1-based channel shown
};

// The frequency axis of one panel: row 0 is the top row (highest frequency).
struct SpectrogramAxis {
  int32_t rows;
  int32_t linear;
  double lowHz;   // bottom edge of the bottom row (0 on a linear axis)
  double highHz;  // top edge of the top row (half the sample rate)
};

struct SpectrogramPicture {
  int32_t panelCount;
  SpectrogramPanel panels[SPECTROGRAM_MAX_PANELS];
  SpectrogramAxis axis;       // the same for every panel
  uint32_t sampleRate;
  uint16_t channels;          // of the file
  uint16_t bitsPerSample;
  uint64_t totalFrames;
  double seconds;
  int32_t legendLeft, legendTop, legendWidth, legendHeight;  // the colour bar
  uint64_t firstFrame, endFrame;  // the part shown: frames firstFrame .. endFrame - 1
  int32_t topDb, rangeDb;         // the colour scale: topDb - rangeDb .. topDb dB re full scale
};

// The row whose frequency band holds hz (clamped to the axis).
int32_t SpectrogramRowForFrequency(const SpectrogramAxis& axis, double hz);
// The frequency at a row position (0 = top edge, rows = bottom edge).
double SpectrogramFrequencyAt(const SpectrogramAxis& axis, double row);
// The colour-table index for a level in dB relative to full scale.
int SpectrogramColourIndex(double db, int32_t rangeDb);
// The RGB colour of step i (0 darkest) of the colour scale.
void SpectrogramColour(int step, uint8_t rgb[3]);

// How many workers draw `columns` columns for options.threads = threads: that many (one per
// processor for 0), never more than the columns or SPECTROGRAM_MAX_THREADS, at least 1.
int SpectrogramWorkers(int threads, int columns);

// The power spectrum of one frame of 2^log2n samples (full scale 1.0), in dB relative to
// a full-scale sine, bins 0 .. n/2 into dbOut. Builds the FFT tables for its length; false
// when memory is short or for a length outside the spectrogram's range.
bool SpectrogramFrameLevels(const double* samples, int log2n, int window, double* dbOut);

// Reads the WAVE file and paints the whole picture into the raster, which it creates at
// options.width x options.height. Returns SPECTROGRAM_OK or the error; picture may be null.
// After SPECTROGRAM_PAST_THE_END and SPECTROGRAM_ABOVE_HALF_RATE the picture holds the
// file's format and length, for the message.
int DrawSpectrogram(const char* wavePath, const SpectrogramOptions& options, SpectrogramPicture* picture);

}  // namespace vsa
