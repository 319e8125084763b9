# Cross-compiles for 32-bit Windows with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VSA_MINGW_TRIPLET i686-w64-mingw32)
set(VSA_DEPS_KIND win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
