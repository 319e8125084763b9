#include "tools/output_file.h"

#include <cstring>

#include "platform/platform.h"

namespace vsa {

bool ReserveBeside(const char* out, std::string* temp) {
  const std::string name(out);
  // The extension starts at the last dot of the file name, not of a folder name.
  size_t cut = name.find_last_of('.');
  const size_t sep = name.find_last_of("/\\");
  if (cut == std::string::npos || (sep != std::string::npos && cut < sep)) cut = name.size();
  for (int k = 0; k < 100; ++k) {
    *temp = name.substr(0, cut) + ".part" + std::to_string(k) + name.substr(cut);
    FileHandle f = CreateNewFileForWrite(temp->c_str());
    if (f == kInvalidFile) {
      // Only a taken name is worth another try; a full or read-only folder is not.
      if (!FileExists(temp->c_str())) break;
      continue;
    }
    if (CloseFile(f)) return true;
    DeleteFileAt(temp->c_str());
    break;
  }
  temp->clear();
  return false;
}

bool MoveIntoPlace(const std::string& temp, const char* out) {
  if (ReplaceFileWith(temp.c_str(), out)) return true;
  DeleteFileAt(temp.c_str());
  return false;
}

}  // namespace vsa
