#include "platform/output_file.h"

#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace vsa {

bool ReserveBeside(const char* out, std::string* temp) {
  const std::string name(out);
  // The extension starts at the last dot of the file name, not of a folder name.
  const char* dot = PathExtension(out);
  const size_t cut = dot ? static_cast<size_t>(dot - out) : name.size();
  std::vector<char> fresh(name.size() + 32);
  if (CreateFreshFile(name.c_str(), cut, name.c_str() + cut, false, ".part", 0, fresh.data(), fresh.size())) {
    *temp = fresh.data();
    return true;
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
