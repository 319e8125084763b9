# Cross-compiles for 64-bit Windows with mingw-w64: the second download beside the 32-bit
# program, and the Windows build the tests run where a machine cannot start 32-bit
# programs. Posix-thread compilers for the same reason as the 32-bit build (std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# The static Windows codec libraries built by scripts/setup live in this cache.
if(DEFINED ENV{VSA_DEPS_CACHE})
  set(VSA_DEPS_ROOT "$ENV{VSA_DEPS_CACHE}/win64")
else()
  set(VSA_DEPS_ROOT "/var/cache/vsa-deps/win64")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VSA_DEPS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
