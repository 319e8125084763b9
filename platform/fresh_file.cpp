// The fresh-name search every writer of a new file shares, over the platform's file calls.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace vsa {

// Builds each candidate name in out and lets the exclusive create decide whether it is free, so
// two writers cannot claim the same one.
int CreateFreshFile(const char* head, size_t headBytes, const char* tail, bool plainFirst, const char* mark,
                    int firstNumber, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!head || !tail || !mark) return 0;
  const size_t tailBytes = strlen(tail);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char middle[24] = "";
    if (!plainFirst || attempt > 0) {
      // With plainFirst, attempt 0 tried the bare name, so attempt 1 gets firstNumber itself: 0 +
      // 1 - 1 = 0.
      const int n = snprintf(middle, sizeof middle, "%.8s%d", mark, firstNumber + attempt - (plainFirst ? 1 : 0));
      if (n < 0 || static_cast<size_t>(n) >= sizeof middle) return 0;
    }
    const size_t middleBytes = strlen(middle);
    if (headBytes + middleBytes + tailBytes + 1 > size) return 0;
    memcpy(out, head, headBytes);
    memcpy(out + headBytes, middle, middleBytes);
    memcpy(out + headBytes + middleBytes, tail, tailBytes + 1);
    FileHandle file = CreateNewFileForWrite(out);
    if (file != kInvalidFile) {
      if (CloseFile(file)) return 1;
      // Needs the name still in out, so the clearing comes after the loop.
      DeleteFileAt(out);
      break;
    }
    if (!FileExists(out)) break;
  }
  // The last name tried may be another writer's file.
  out[0] = 0;
  return 0;
}

}  // namespace vsa
