// Every output a user names (vsatool's files, the window's picture) is written under a
// fresh name beside it and moved into place only once it is whole: a failure never leaves
// a partial file, and an earlier one survives it.
#pragma once
#include <string>

namespace vsa {

// Creates a fresh empty file beside out, named like out with ".partN" before its extension
// ("a.wav" gives "a.part0.wav", so writers that insist on an extension keep it). False
// (with nothing created) when the folder takes no new file.
bool ReserveBeside(const char* out, std::string* temp);
// Puts temp in the place of out. On failure temp is deleted and out stays as it was.
bool MoveIntoPlace(const std::string& temp, const char* out);

}  // namespace vsa
