# Cross-compiles for 32-bit Windows with mingw-w64. The posix-thread compilers are used
# because GoogleTest needs std::mutex, which the win32-thread variant lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# The static Windows codec libraries built by scripts/setup live in this cache.
if(DEFINED ENV{VSA_DEPS_CACHE})
  set(VSA_DEPS_ROOT "$ENV{VSA_DEPS_CACHE}/win32")
else()
  set(VSA_DEPS_ROOT "/var/cache/vsa-deps/win32")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${VSA_DEPS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
