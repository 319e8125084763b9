// vsatool: the analyser's command-line companion.
#include <cstdio>
#include <cstring>

#include "host/conversion.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "vsa_version.h"

// Asked for, the usage goes to stdout with exit code 0; after a wrong call, to stderr with 1.
static int Usage(FILE* to, int code) {
  vsa::PrintToolUsage(to);
  return code;
}

static int Run(int argc, char** argv) {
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
  if (strcmp(argv[1], "compare") == 0) return vsa::RunCompare(argc - 1, argv + 1);
  if (strcmp(argv[1], "report") == 0) return vsa::RunReport(argc - 1, argv + 1);
  return Usage(stderr, 1);
}

int main(int argc, char** argv) {
  // Installed, vsatool's folder is the system's: decoded copies go to the temporary folder.
  vsa::SetTemporaryPlace(vsa::TEMP_IN_TEMP_FOLDER);
  return vsa::FinishOutput(stdout, Run(argc, argv));
}
