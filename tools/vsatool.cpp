// vsatool: the analyser's command-line companion.
#include <cstdio>
#include <cstring>

#include "tools/commands.h"
#include "vsa_version.h"

// Asked for, the usage goes to stdout with exit code 0; after a wrong call, to stderr with 1.
static int Usage(FILE* to, int code) {
  fputs(
      "usage: vsatool render IN OUT.bmp [options]\n"
      "       vsatool convert IN OUT.wav\n"
      "       vsatool info IN\n"
      "       vsatool spectrogram IN OUT.png [options] (vsatool spectrogram --help lists them)\n"
      "       vsatool --version\n"
      "\n"
      "render: the analysis picture of one frame of IN, as the window saves it (8-bit BMP).\n"
      "  --position N          first frame of the analysed frame (default 0)\n"
      "  --every N             a picture every N frames through the file, named OUT_0001.bmp,\n"
      "                        OUT_0002.bmp, ... (progress on stderr when it is a terminal)\n"
      "  --positions A,B,...   a picture at each of these frames, numbered the same way\n"
      "  --width 256..4096     analysis width in samples, a power of two (default 4096)\n"
      "  --window NAME         hanning, hamming, blackman (default) or rect\n"
      "  --linear              linear frequency axis (default logarithmic)\n"
      "  --channel K           0: the first two channels (default); K: channel K alone\n"
      "  --wave-scale 1..8     waveform magnification (default 1)\n"
      "  --level 1..64         sample gain (default 1)\n"
      "  --enlarged            the enlarged layout\n"
      "  --png                 also a PNG of the same pixels beside each BMP (OUT.png)\n"
      "  --csv FILE            the frame's spectrum as text: bin, frequency in Hz, and per trace\n"
      "                        the normalised magnitude and its level in dB (numbered in a batch)\n"
      "  --peaks               print the strongest peak of each trace, refined between bins:\n"
      "                        TRACE FREQUENCY_HZ LEVEL_DB, one line per trace (in a batch each\n"
      "                        picture's lines follow a line \"# NAME frame N\")\n"
      "convert: decodes IN into a WAVE file through the built-in plug-ins.\n"
      "info: prints IN's format, length and tags.\n"
      "An existing output is replaced only once the new file is complete; IN is never written.\n",
      to);
  return code;
}

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr, 1);
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0)
    return Usage(stdout, 0);
  if (strcmp(argv[1], "--version") == 0) {
    printf("vsatool %s\n", VSA_VERSION);
    return 0;
  }
  // The sub-command sees its own arguments: argv[0] is the sub-command's name.
  if (strcmp(argv[1], "render") == 0) return vsa::RunRender(argc - 1, argv + 1);
  if (strcmp(argv[1], "convert") == 0) return vsa::RunConvert(argc - 1, argv + 1);
  if (strcmp(argv[1], "info") == 0) return vsa::RunInfo(argc - 1, argv + 1);
  if (strcmp(argv[1], "spectrogram") == 0) return vsa::RunSpectrogram(argc - 1, argv + 1);
  return Usage(stderr, 1);
}
