// The file stream service ("InputStream"): byte streams opened by name through which the
// other plug-ins read files. The host attaches it first and hands its stream group on.
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "plugins/protocol.h"

namespace vsa {

// One open stream; owned by whoever opened it until close.
struct FileStream {
  FileHandle file;
  TextValue name;             // points at nameBuffer, TEXT_MBCS
  char nameBuffer[512];       // never written: the stream's name is the empty text
};

PluginProc InputStreamPlugin();

}  // namespace vsa
