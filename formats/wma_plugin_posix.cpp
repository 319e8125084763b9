// Without the Windows Media runtime there is no WMA plug-in: the registry's slot stays empty.
#include "formats/wma_plugin.h"

namespace vsa {

PluginProc WmaPlugin() { return nullptr; }

}  // namespace vsa
