// vsatool render: replaced when the painter lands.
#include <cstdio>

#include "tools/commands.h"

namespace vsa {
int RunRender(int, char**) {
  fprintf(stderr, "vsatool: render is not available in this build\n");
  return 1;
}
}  // namespace vsa
