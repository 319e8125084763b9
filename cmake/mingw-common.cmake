# What both mingw-w64 toolchain files share; each sets VSA_MINGW_TRIPLET (the compiler
# prefix) and VSA_DEPS_KIND (its folder of codec libraries) first. The posix-thread
# compilers are used because GoogleTest needs std::mutex, which the win32-thread variant
# lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VSA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VSA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VSA_MINGW_TRIPLET}-windres)
# The static Windows codec libraries built by scripts/setup live in this cache.
if(DEFINED ENV{VSA_DEPS_CACHE})
  set(VSA_DEPS_ROOT "$ENV{VSA_DEPS_CACHE}/${VSA_DEPS_KIND}")
else()
  set(VSA_DEPS_ROOT "/var/cache/vsa-deps/${VSA_DEPS_KIND}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${VSA_MINGW_TRIPLET} ${VSA_DEPS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
