# Cross-builds the Windows program with MinGW-w64. The -posix compilers, because only their
# threading model gives std::thread, std::mutex and std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PELICOVE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELICOVE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELICOVE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PELICOVE_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PELICOVE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs and discovery run under Wine.
find_program(PELICOVE_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(PELICOVE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELICOVE_WINE})
endif()
