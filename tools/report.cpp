// vsatool report: one pass through a whole file, and its levels, true peak, loudness
// (BS.1770-4 / EBU R 128), effective bandwidth and what that bandwidth says about where the
// audio came from, as aligned text or as one JSON object. Compressed files are converted
// to a temporary WAVE file first, as for render and spectrogram; the WAVE file is then read
// once from front to back, so memory stays the same for a file of any length.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/bandwidth.h"
#include "analysis/fft.h"
#include "analysis/levels.h"
#include "analysis/loudness.h"
#include "audio/sample_layout.h"
#include "audio/wave_reader.h"
#include "host/conversion.h"
#include "host/registry.h"
#include "platform/platform.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace vsa {
namespace {

// The exit code of a report whose verdict is "likely from a lossy source".
const int kExitLikelyLossy = 3;
// The most bytes one read asks for.
const uint32_t kReadBytes = 1u << 20;
// The meters keep a transform frame, a spectrum and loudness histograms per channel: a
// header that claims tens of thousands of channels would ask for gigabytes.
const int kMostChannels = 1024;
// The histogram step of each channel's own loudness meter (the programme's is 0.01 LU).
const double kChannelBinLu = 0.05;

// The file being measured: the WAVE file the analysis reads (the input itself, or its
// decoded copy) and what kind of file the input was.
struct ReportInput {
  const char* path;        // as given
  WaveFileReader reader;
  bool open;
  bool converted;          // reader holds the temporary copy
  const char* codecName;   // "FLAC", "MPEG audio", ...
  const char* lossyCodec;  // the input's own lossy codec; null for PCM and lossless ones
};

const char* CodecName(int32_t codec) {
  switch (codec) {
    case CODEC_MPEG: return "MPEG audio";
    case CODEC_VORBIS: return "Ogg Vorbis";
    case CODEC_WMA: return "Windows Media audio";
    case CODEC_FLAC: return "FLAC";
    case CODEC_G711: return "G.711 WAVE";
    default: return "WAVE";
  }
}

bool IsLossyCodec(int32_t codec) { return codec == CODEC_MPEG || codec == CODEC_VORBIS || codec == CODEC_WMA; }

void SayDecoding(const char* path) { fprintf(stderr, "vsatool report: decoding %s\n", path); }

void CloseReportInput(ReportInput* in) {
  if (in->open) CloseWaveFile(&in->reader);
  in->open = false;
  ReleaseAnalysisFile();
}

// Every way into the samples goes through here: the decision of the codec, the
// conversion of a compressed file and the opening of the WAVE file. 0 when the reader is
// open; otherwise the exit code, its line printed. Plug-ins are registered.
int OpenReportInput(const char* path, uint32_t decodeOptions, ReportInput* in) {
  memset(in, 0, sizeof *in);
  in->path = path;
  ResetWaveFile(&in->reader);
  FileHandle probe = OpenFileForRead(path);
  if (probe == kInvalidFile) return Fail("cannot open", path);
  CloseFile(probe);
  int32_t codec = CodecOfFile(path, CodecFor(path));
  if (FailsForWantOfWma(path, codec)) return 1;

  const ConversionNotice notice = {StderrIsTerminal() ? SayDecoding : nullptr, nullptr};
  const int prepared = PrepareAnalysisFile(path, &notice, CONVERSION_NO_LIMIT, decodeOptions);
  if (prepared == ANALYSIS_FILE_FAILED) {
    if (ConversionWriteFailed()) return FailFile("cannot write the decoded copy of", path);
    if (ConversionReadFailed()) return FailFile("cannot read", path);
    return Fail("cannot decode", path);
  }
  in->converted = prepared == ANALYSIS_FILE_CONVERTED;
  if (in->converted && codec == CODEC_WAVE) {
    // A WAVE file that needed decoding holds MPEG audio or G.711 samples: which one?
    DecoderHandle* handle = nullptr;
    DecodedFormat format;
    if (!OpenDecoderAs(&handle, path, CODEC_WAVE, &format)) {
      ReleaseAnalysisFile();
      return FailFile("cannot read", path);
    }
    codec = format.codecId;
    CloseDecoder(handle);
  }
  in->codecName = CodecName(codec);
  in->lossyCodec = IsLossyCodec(codec) ? in->codecName : nullptr;

  const char* source = in->converted ? TemporaryWavePath() : path;
  if (!OpenWaveFile(&in->reader, source)) {
    const int why = LastWaveOpenError();
    ReleaseAnalysisFile();
    return FailWave(path, why);
  }
  in->open = true;
  if (!SampleFormatAccepted(in->reader)) {
    CloseWaveFile(&in->reader);
    in->open = false;
    ReleaseAnalysisFile();
    return FailWave(path, WAVE_UNSUPPORTED_SAMPLES);
  }
  if (in->reader.channels > kMostChannels) {
    char detail[96];
    snprintf(detail, sizeof detail, "%u (at most %d)", in->reader.channels, kMostChannels);
    CloseReportInput(in);
    return Fail("too many channels for a report", detail);
  }
  return 0;
}

// ---- the measurement ----

struct Meters {
  LevelMeter levels;
  TruePeakMeter peaks;
  LoudnessMeter loudness;          // the programme: all channels with their weights
  LoudnessMeter* channelLoudness;  // each channel alone, as a mono programme
  int channelMeters;               // how many of those are made
  BandwidthMeter bandwidth;
  uint8_t* bytes;    // one read
  double* samples;   // the same frames as fractions of full scale
};

void FreeMeters(Meters* m) {
  FreeLevelMeter(&m->levels);
  FreeTruePeakMeter(&m->peaks);
  FreeLoudnessMeter(&m->loudness);
  for (int c = 0; c < m->channelMeters; ++c) FreeLoudnessMeter(&m->channelLoudness[c]);
  free(m->channelLoudness);
  m->channelLoudness = nullptr;
  m->channelMeters = 0;
  FreeBandwidthMeter(&m->bandwidth);
  free(m->bytes);
  free(m->samples);
  m->bytes = nullptr;
  m->samples = nullptr;
}

// Samples of `frames` frames as fractions of full scale, interleaved. Float samples that
// are not numbers count as silence; huge ones are held at a million times full scale so
// that no sum overflows.
void ConvertFrames(const uint8_t* s, uint32_t frames, uint32_t channels, uint32_t align, SampleLayout layout,
                   double* out) {
  const uint32_t width = align / channels;
  for (uint32_t f = 0; f < frames; ++f) {
    const uint8_t* p = s + static_cast<size_t>(f) * align;
    double* o = out + static_cast<size_t>(f) * channels;
    for (uint32_t c = 0; c < channels; ++c, p += width) {
      switch (layout) {
        case LAYOUT_U8: o[c] = ReadU8Sample(p) / 128.0; break;
        case LAYOUT_S16: o[c] = ReadS16Sample(p) / 32768.0; break;
        case LAYOUT_S24: o[c] = ReadS24Sample(p) / 8388608.0; break;
        case LAYOUT_S32: o[c] = ReadS32Sample(p) / 2147483648.0; break;
        default: {
          const float v = ReadF32Sample(p);
          o[c] = !(v == v) ? 0.0 : v > 1e6f ? 1e6 : v < -1e6f ? -1e6 : v;
          break;
        }
      }
    }
  }
}

void ShowProgress(uint64_t done, uint64_t total, int* lastPercent) {
  const int percent = total > 0 ? static_cast<int>(done / total * 100 + done % total * 100 / total) : 100;
  if (percent == *lastPercent) return;
  *lastPercent = percent;
  fprintf(stderr, "\rvsatool report: %3d%%", percent);
  if (percent >= 100) fputc('\n', stderr);
  fflush(stderr);
}

// Reads every frame once into the meters. 0, or the exit code after its line.
int MeasureFile(ReportInput* in, Meters* m) {
  const WaveFileReader& r = in->reader;
  const uint32_t channels = r.channels, align = r.blockAlign;
  const SampleLayout layout = SampleLayoutOf(r);
  const double clip = ClipLevelFor(r.bitsPerSample, layout == LAYOUT_F32);
  if (!InitLevelMeter(&m->levels, channels, clip) || !InitTruePeakMeter(&m->peaks, channels) ||
      !InitLoudnessMeter(&m->loudness, channels, r.sampleRate) ||
      !InitBandwidthMeter(&m->bandwidth, channels, r.sampleRate))
    return Fail("out of memory for the meters of", in->path);
  m->channelLoudness = static_cast<LoudnessMeter*>(calloc(channels, sizeof(LoudnessMeter)));
  if (m->channelLoudness == nullptr) return Fail("out of memory for the meters of", in->path);
  for (; m->channelMeters < static_cast<int>(channels); ++m->channelMeters)
    if (!InitLoudnessMeter(&m->channelLoudness[m->channelMeters], 1, r.sampleRate, kChannelBinLu))
      return Fail("out of memory for the meters of", in->path);
  const uint32_t readFrames = align >= kReadBytes ? 1 : kReadBytes / align;
  m->bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(readFrames) * align));
  m->samples = static_cast<double*>(malloc(sizeof(double) * readFrames * channels));
  if (!m->bytes || !m->samples) return Fail("out of memory for the meters of", in->path);

  const uint64_t total = r.dataHeld / align;
  const bool terminal = StderrIsTerminal();
  int lastPercent = -1;
  uint64_t done = 0;
  while (done < total) {
    const uint64_t missing = total - done;
    const uint32_t want = missing < readFrames ? static_cast<uint32_t>(missing) : readFrames;
    const uint32_t bytes = want * align;
    uint32_t got = 0;
    while (got < bytes) {
      ReadWaveFile(&in->reader, m->bytes + got, bytes - got);
      const uint32_t inside = in->reader.lastCount;
      if (inside == 0) break;
      got += inside;
    }
    const uint32_t frames = got / align;
    if (frames < want) {
      if (lastPercent >= 0) fputc('\n', stderr);
      return FailFile("cannot read", in->path);
    }
    ConvertFrames(m->bytes, frames, channels, align, layout, m->samples);
    AddLevels(&m->levels, m->samples, frames);
    AddTruePeak(&m->peaks, m->samples, frames);
    AddLoudness(&m->loudness, m->samples, frames);
    for (uint32_t c = 0; c < channels; ++c)
      AddLoudnessStrided(&m->channelLoudness[c], m->samples + c, frames, static_cast<int>(channels));
    AddBandwidth(&m->bandwidth, m->samples, frames);
    done += frames;
    if (terminal) ShowProgress(done, total, &lastPercent);
  }
  FinishTruePeak(&m->peaks);
  if (lastPercent >= 0 && lastPercent < 100) fputc('\n', stderr);
  return 0;
}

// ---- the figures ----

struct ChannelFigures {
  LevelReading levels;
  double truePeak;  // linear
  LoudnessReading loudness;
  BandwidthReading bandwidth;
};

// What both the text and the JSON say.
struct Report {
  const ReportInput* input;
  uint64_t frames;
  std::vector<ChannelFigures> channels;
  ChannelFigures overall;
  const char* verdictKey;  // "likely_lossy", ...
  std::string verdictText;
  const char* typicalRates;  // with a steep cut-off; null otherwise
};

// "16.3 kHz", "22.05 kHz": a tenth of a kHz, or a hundredth where it is not a whole tenth.
std::string Kilohertz(double hz) {
  char text[32];
  const long tens = lround(hz / 10);
  if (tens % 10 == 0)
    snprintf(text, sizeof text, "%.1f kHz", tens / 100.0);
  else
    snprintf(text, sizeof text, "%.2f kHz", tens / 100.0);
  return text;
}

void Describe(Report* rep) {
  const BandwidthReading& b = rep->overall.bandwidth;
  const double half = rep->input->reader.sampleRate / 2.0;
  char text[320];
  rep->typicalRates = b.verdict == BANDWIDTH_LOSSY ? TypicalBitRates(b.bandwidthHz) : nullptr;
  // The bandwidth in the text as in the table: whole Hz to a tenth of a kHz.
  const double reach = 100.0 * lround(b.bandwidthHz / 100);
  if (rep->input->lossyCodec != nullptr) {
    rep->verdictKey = "lossy_file";
    if (b.hasSignal)
      snprintf(text, sizeof text, "the file itself is lossy (%s); its audio reaches %s", rep->input->lossyCodec,
               Kilohertz(reach).c_str());
    else
      snprintf(text, sizeof text, "the file itself is lossy (%s)", rep->input->lossyCodec);
  } else if (b.verdict == BANDWIDTH_LOSSY) {
    rep->verdictKey = "likely_lossy";
    snprintf(text, sizeof text,
             "likely from a lossy source: a fall of %.0f dB at %s, empty above (typical of %s MP3)", b.fallDb,
             Kilohertz(reach).c_str(), rep->typicalRates);
  } else if (b.verdict == BANDWIDTH_FULL) {
    rep->verdictKey = "full_bandwidth";
    snprintf(text, sizeof text, "full bandwidth: the audio reaches %s of %s", Kilohertz(reach).c_str(),
             Kilohertz(half).c_str());
  } else if (b.verdict == BANDWIDTH_LIMITED) {
    rep->verdictKey = "band_limited";
    snprintf(text, sizeof text, "band-limited: the audio stops at %s of %s, without a lossy encoder's edge",
             Kilohertz(reach).c_str(), Kilohertz(half).c_str());
  } else {
    rep->verdictKey = "no_signal";
    snprintf(text, sizeof text, "n/a: no frame of %d samples with signal (silence, or a shorter file)",
             BANDWIDTH_FRAME);
  }
  rep->verdictText = text;
}

void Gather(const ReportInput& in, const Meters& m, Report* rep) {
  rep->input = &in;
  rep->frames = in.reader.dataHeld / in.reader.blockAlign;
  for (int c = 0; c < in.reader.channels; ++c) {
    ChannelFigures f;
    f.levels = ReadLevels(m.levels, c);
    f.truePeak = TruePeakOf(m.peaks, c);
    f.loudness = ReadLoudness(m.channelLoudness[c]);
    f.bandwidth = ReadBandwidth(m.bandwidth, c);
    rep->channels.push_back(f);
    if (c == 0 || f.truePeak > rep->overall.truePeak) rep->overall.truePeak = f.truePeak;
  }
  rep->overall.levels = ReadLevels(m.levels, -1);
  rep->overall.bandwidth = ReadBandwidth(m.bandwidth, -1);
  rep->overall.loudness = ReadLoudness(m.loudness);
  Describe(rep);
}

// ---- text ----

// "-6.02", "-inf" for zero, "n/a" when undefined.
std::string DbText(bool defined, double linear) {
  if (!defined) return "n/a";
  if (!(linear > 0)) return "-inf";
  char text[32];
  snprintf(text, sizeof text, "%.2f", 20 * log10(linear));
  return text;
}

std::string Format(const char* format, double v) {
  char text[48];
  snprintf(text, sizeof text, format, v);
  return text;
}

std::string Count(uint64_t v) { return std::to_string(static_cast<unsigned long long>(v)); }

std::string Duration(uint64_t frames, uint32_t rate) {
  const uint64_t ms = rate > 0 ? frames * 1000 / rate : 0;
  char text[48];
  snprintf(text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
           static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  return text;
}

void PrintRow(FILE* out, const char* label, const std::vector<std::string>& cells) {
  fprintf(out, "%-21s", label);
  for (const std::string& cell : cells) fprintf(out, " %11s", cell.c_str());
  fputc('\n', out);
}

// One row of a figure: overall, then every channel.
template <typename F>
void PrintFigure(FILE* out, const Report& rep, const char* label, F figure) {
  std::vector<std::string> cells = {figure(rep.overall)};
  for (const ChannelFigures& c : rep.channels) cells.push_back(figure(c));
  PrintRow(out, label, cells);
}

std::string LoudnessText(bool defined, double value) {
  return defined ? Format("%.1f", value) : std::string("n/a");
}

void PrintText(FILE* out, const Report& rep) {
  const WaveFileReader& r = rep.input->reader;
  fprintf(out, "file: %s\n", rep.input->path);
  fprintf(out, "format: %s, %u Hz, %u-bit%s, %u channel%s, %s (%llu frames)\n\n", rep.input->codecName, r.sampleRate,
          r.bitsPerSample, SampleLayoutOf(r) == LAYOUT_F32 ? " float" : "", r.channels, r.channels == 1 ? "" : "s",
          Duration(rep.frames, r.sampleRate).c_str(), static_cast<unsigned long long>(rep.frames));
  std::vector<std::string> head = {"overall"};
  for (size_t c = 0; c < rep.channels.size(); ++c) head.push_back("channel " + std::to_string(c + 1));
  PrintRow(out, "", head);
  PrintFigure(out, rep, "sample peak (dBFS)", [](const ChannelFigures& f) {
    return DbText(f.levels.hasSamples, f.levels.peak);
  });
  PrintFigure(out, rep, "true peak (dBTP)", [](const ChannelFigures& f) {
    return DbText(f.levels.hasSamples, f.truePeak);
  });
  PrintFigure(out, rep, "RMS (dBFS)", [](const ChannelFigures& f) { return DbText(f.levels.hasSamples, f.levels.rms); });
  PrintFigure(out, rep, "DC offset (%)", [](const ChannelFigures& f) {
    return f.levels.hasSamples ? Format("%+.4f", 100 * f.levels.dcOffset) : std::string("n/a");
  });
  PrintFigure(out, rep, "clipped samples", [](const ChannelFigures& f) { return Count(f.levels.clipped); });
  PrintFigure(out, rep, "clipped runs", [](const ChannelFigures& f) { return Count(f.levels.clippedRuns); });
  PrintFigure(out, rep, "bandwidth (Hz)", [](const ChannelFigures& f) {
    return f.bandwidth.hasSignal ? Format("%.0f", f.bandwidth.bandwidthHz) : std::string("n/a");
  });
  // Overall the programme's loudness; a channel's is that channel's alone.
  fputc('\n', out);
  PrintFigure(out, rep, "loudness (LUFS)", [](const ChannelFigures& f) {
    return LoudnessText(f.loudness.hasIntegrated, f.loudness.integratedLufs);
  });
  PrintFigure(out, rep, "loudness range (LU)", [](const ChannelFigures& f) {
    return LoudnessText(f.loudness.hasRange, f.loudness.rangeLu);
  });
  PrintFigure(out, rep, "max momentary (LUFS)", [](const ChannelFigures& f) {
    return LoudnessText(f.loudness.hasMomentary, f.loudness.maxMomentaryLufs);
  });
  PrintFigure(out, rep, "max short-term (LUFS)", [](const ChannelFigures& f) {
    return LoudnessText(f.loudness.hasShortTerm, f.loudness.maxShortTermLufs);
  });
  fprintf(out, "\nverdict: %s\n", rep.verdictText.c_str());
}

// ---- JSON ----

// A JSON string of text: UTF-8 as it is, anything that is not UTF-8 as U+FFFD.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // The length of a well-formed sequence starting here, 0 when it is not one.
      size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      for (size_t k = 1; k < length; ++k)
        if (i + k >= n || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
      if (length == 3 && ((c == 0xE0 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ||
                          (c == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0)))
        length = 0;
      if (length == 4 && ((c == 0xF0 && static_cast<unsigned char>(text[i + 1]) < 0x90) ||
                          (c == 0xF4 && static_cast<unsigned char>(text[i + 1]) >= 0x90)))
        length = 0;
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
    }
  }
  return out + "\"";
}

std::string JsonNumber(bool defined, double v, const char* format) {
  if (!defined || !std::isfinite(v)) return "null";
  return Format(format, v);
}

std::string JsonDb(bool defined, double linear) {
  return JsonNumber(defined && linear > 0, defined && linear > 0 ? 20 * log10(linear) : 0, "%.2f");
}

std::string JsonLevels(const ChannelFigures& f, const char* indent) {
  const LevelReading& l = f.levels;
  std::string s = "{\n";
  s += std::string(indent) + "  \"sample_peak_dbfs\": " + JsonDb(l.hasSamples, l.peak) + ",\n";
  s += std::string(indent) + "  \"true_peak_dbtp\": " + JsonDb(l.hasSamples, f.truePeak) + ",\n";
  s += std::string(indent) + "  \"rms_dbfs\": " + JsonDb(l.hasSamples, l.rms) + ",\n";
  s += std::string(indent) + "  \"dc_offset\": " + JsonNumber(l.hasSamples, l.dcOffset, "%.8f") + ",\n";
  s += std::string(indent) + "  \"clipped_samples\": " + Count(l.clipped) + ",\n";
  s += std::string(indent) + "  \"clipped_runs\": " + Count(l.clippedRuns) + ",\n";
  const LoudnessReading& u = f.loudness;
  s += std::string(indent) + "  \"integrated_lufs\": " + JsonNumber(u.hasIntegrated, u.integratedLufs, "%.2f") + ",\n";
  s += std::string(indent) + "  \"range_lu\": " + JsonNumber(u.hasRange, u.rangeLu, "%.2f") + ",\n";
  s += std::string(indent) + "  \"max_momentary_lufs\": " + JsonNumber(u.hasMomentary, u.maxMomentaryLufs, "%.2f") +
       ",\n";
  s += std::string(indent) + "  \"max_short_term_lufs\": " +
       JsonNumber(u.hasShortTerm, u.maxShortTermLufs, "%.2f") + ",\n";
  s += std::string(indent) + "  \"bandwidth_hz\": " +
       JsonNumber(f.bandwidth.hasSignal, f.bandwidth.bandwidthHz, "%.1f") + "\n";
  return s + indent + "}";
}

std::string NameAsUtf8(const char* name) {
  std::vector<char> out(strlen(name) * 3 + 1);
  return TextToUtf8(name, out.data(), out.size()) ? std::string(out.data()) : std::string(name);
}

void PrintJson(FILE* out, const Report& rep) {
  const WaveFileReader& r = rep.input->reader;
  const BandwidthReading& b = rep.overall.bandwidth;
  std::string s = "{\n";
  s += "  \"file\": " + JsonString(NameAsUtf8(rep.input->path)) + ",\n";
  s += "  \"format\": {\n";
  s += "    \"codec\": " + JsonString(rep.input->codecName) + ",\n";
  s += std::string("    \"lossy\": ") + (rep.input->lossyCodec ? "true" : "false") + ",\n";
  s += "    \"sample_rate\": " + Count(r.sampleRate) + ",\n";
  s += "    \"bits_per_sample\": " + Count(r.bitsPerSample) + ",\n";
  s += std::string("    \"float\": ") + (SampleLayoutOf(r) == LAYOUT_F32 ? "true" : "false") + ",\n";
  s += "    \"channels\": " + Count(r.channels) + ",\n";
  s += "    \"frames\": " + Count(rep.frames) + ",\n";
  s += "    \"seconds\": " + Format("%.3f", static_cast<double>(rep.frames) / r.sampleRate) + "\n";
  s += "  },\n";
  s += "  \"overall\": " + JsonLevels(rep.overall, "  ") + ",\n";
  s += "  \"channels\": [";
  for (size_t c = 0; c < rep.channels.size(); ++c)
    s += std::string(c == 0 ? "\n    " : ",\n    ") + JsonLevels(rep.channels[c], "    ");
  s += "\n  ],\n";
  s += "  \"bandwidth\": {\n";
  s += "    \"effective_hz\": " + JsonNumber(b.hasSignal, b.bandwidthHz, "%.1f") + ",\n";
  s += "    \"frames\": " + Count(b.frames) + ",\n";
  s += "    \"fall_db\": " + JsonNumber(b.hasSignal && b.fallDb > 0, b.fallDb, "%.1f") + ",\n";
  s += std::string("    \"verdict\": \"") + rep.verdictKey + "\",\n";
  s += "    \"typical_bit_rates\": " + (rep.typicalRates ? JsonString(rep.typicalRates) : std::string("null")) + ",\n";
  s += "    \"text\": " + JsonString(rep.verdictText) + "\n";
  s += "  }\n";
  s += "}\n";
  fputs(s.c_str(), out);
}

// ---- the command ----

struct ReportOptions {
  const char* input;
  bool json;
  bool gapless;  // MP3: without the encoder's delay and padding
};

// 0 when the command should run; otherwise the exit code (--help: 0 after printing it).
int ParseArguments(int argc, char** argv, ReportOptions* o, bool* helpShown) {
  *helpShown = false;
  o->input = nullptr;
  o->json = false;
  o->gapless = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      PrintCommandHelp(stdout, "report");
      *helpShown = true;
      return 0;
    }
  }
  std::vector<const char*> names;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] != '-') {
      names.push_back(a);
      continue;
    }
    const CliOption* option = FindOption("report", a);
    if (option == nullptr) return Fail("unknown option", a);
    if (strcmp(option->name, "--gapless") == 0)
      o->gapless = true;
    else if (strcmp(option->name, "--json") == 0)
      o->json = true;
    else
      return Fail("unknown option", a);
  }
  if (names.size() > 1) return Fail("unexpected argument", names[1]);
  if (names.empty()) return FailUsage("report");
  o->input = names[0];
  return 0;
}

int MakeReport(const ReportOptions& o, FILE* out) {
  ReportInput in;
  const int opened = OpenReportInput(o.input, o.gapless ? DECODE_GAPLESS : DECODE_PLAIN, &in);
  if (opened != 0) return opened;
  Meters meters;
  memset(&meters, 0, sizeof meters);
  int rc = MeasureFile(&in, &meters);
  if (rc == 0) {
    Report rep = Report();
    Gather(in, meters, &rep);
    if (o.json)
      PrintJson(out, rep);
    else
      PrintText(out, rep);
    rc = strcmp(rep.verdictKey, "likely_lossy") == 0 ? kExitLikelyLossy : 0;
  }
  FreeMeters(&meters);
  CloseReportInput(&in);
  return rc;
}

}  // namespace

int RunReportTo(int argc, char** argv, FILE* out) {
  SetErrorPrefix("vsatool report");
  ReportOptions options;
  bool help = false;
  if (ParseArguments(argc, argv, &options, &help) != 0) return 1;
  if (help) return 0;
  RegisterPlugins();
  int rc = MakeReport(options, out);
  // The verdict's own exit code must not hide a failed write.
  if (rc == 0 || rc == kExitLikelyLossy) {
    const int written = FinishOutput(out, 0);
    if (written != 0) rc = written;
  }
  UnregisterPlugins();
  FreeFftTables();
  return rc;
}

int RunReport(int argc, char** argv) { return RunReportTo(argc, argv, stdout); }

}  // namespace vsa
