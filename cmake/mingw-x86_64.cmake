# Cross-compiles for 64-bit Windows with mingw-w64: the second download beside the 32-bit
# program, and the Windows build the tests run where a machine cannot start 32-bit
# programs.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VSA_MINGW_TRIPLET x86_64-w64-mingw32)
set(VSA_DEPS_KIND win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
