# Keeps the rings apart: outside the platform layer (src/platform/) and the toolkit front ends
# (src/ui/<toolkit>/), a file includes in angle brackets only standard C++ headers and
# <nlohmann/json.hpp>; and src/base/, the bottom layer, includes nothing of src/platform/.
#
#   cmake -DSOURCE_DIR=<folder holding src/> -P include_rules.cmake
#
# Every breach is printed as "file:line: reason" and the script fails. The files in
# include_rules_fixture/ show that it does.

cmake_minimum_required(VERSION 3.25)  # empty lines stay list items, so line numbers stay true

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(ALLOWED_HEADERS
  # The C++20 library.
  algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
  condition_variable coroutine deque exception execution filesystem format forward_list fstream
  functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits
  list locale map memory memory_resource mutex new numbers numeric optional ostream queue random
  ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream
  stack stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
  type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
  version
  # The C library as C++ offers it.
  cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
  cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
  # The chosen JSON library, portable and header-only.
  nlohmann/json.hpp)

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*")
set(breaches "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "\\.(h|hh|hpp|hxx|inc|ipp|c|cc|cpp|cxx|m|mm)$")
    continue()
  endif()
  if(file MATCHES "^src/platform/" OR file MATCHES "^src/ui/[^/]+/")
    continue()
  endif()
  set(in_base FALSE)
  if(file MATCHES "^src/base/")
    set(in_base TRUE)
  endif()

  # One list item per line; the characters CMake's lists treat specially cannot matter here.
  file(READ "${SOURCE_DIR}/${file}" text)
  foreach(special "\\" ";" "[" "]")
    string(REPLACE "${special}" "_" text "${text}")
  endforeach()
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      if(NOT header IN_LIST ALLOWED_HEADERS)
        string(APPEND breaches "${file}:${number}: <${header}> is not a standard C++ header\n")
      endif()
    endif()
    if(in_base AND line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(platform/[^\"]*)\"")
      string(APPEND breaches "${file}:${number}: base includes \"${CMAKE_MATCH_1}\"\n")
    endif()
  endforeach()
endforeach()

if(breaches)
  # Printed unwrapped, one breach a line.
  message(NOTICE "${breaches}")
  message(FATAL_ERROR "System and library headers belong in src/platform/ or a front end "
                      "(src/ui/<toolkit>/), and base includes nothing of the platform.")
endif()
