/* Started by scripts/test to find out whether this machine runs Windows programs of this
   build's kind under Wine: it prints one line naming its pointer width and ends. */
#include <stdio.h>

int main(void) {
  printf("wine probe: %u-bit program ran\n", (unsigned)(sizeof(void*) * 8));
  return 0;
}
