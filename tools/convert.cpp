// vsatool convert and info: replaced when the plug-in registry lands.
#include <cstdio>

#include "tools/commands.h"

namespace vsa {
int RunConvert(int, char**) {
  fprintf(stderr, "vsatool: convert is not available in this build\n");
  return 1;
}
int RunInfo(int, char**) {
  fprintf(stderr, "vsatool: info is not available in this build\n");
  return 1;
}
}  // namespace vsa
