# Keeps the rings apart: outside the platform layer (src/platform/) and the toolkit front ends
# (src/ui/<toolkit>/), a file includes in angle brackets only standard C++ headers and
# <nlohmann/json.hpp>. And the folders of src/ include each other only in the directions of the
# table below, so no two folders ever include each other: a new arrow is a change to the table.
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

# Each folder of src/ and the folders it may include, lowest first. A folder never appears in the
# row of a folder it may include itself; the check below refuses a table that allows both ways.
set(FOLDER_TABLE
  "base:"
  "platform:base"
  "runtime:base platform"
  "transfer:base platform runtime"
  "wire:base platform runtime"
  "network:base platform runtime"
  "media:base"
  "service:base platform runtime network"
  "status:base platform runtime transfer wire"
  "folders:base platform runtime status"
  "update:base platform runtime service status"
  "firewall:base platform runtime status"
  "autobackup:base platform runtime transfer status folders"
  "receive:base platform runtime transfer wire media status folders autobackup"
  "stream:base platform runtime wire status autobackup"
  "sessions:base platform runtime transfer wire network service status update autobackup stream"
  "app:base platform runtime transfer wire network service status folders update firewall autobackup receive stream sessions"
  "ui:base platform runtime status folders update firewall sessions app")

set(breaches "")
set(folders "")
foreach(row IN LISTS FOLDER_TABLE)
  string(REGEX MATCH "^([^:]+):(.*)$" _ "${row}")
  set(folder "${CMAKE_MATCH_1}")
  string(REPLACE " " ";" allowed "${CMAKE_MATCH_2}")
  list(APPEND folders "${folder}")
  set(ALLOWED_${folder} "${allowed}")
endforeach()
foreach(folder IN LISTS folders)
  foreach(other IN LISTS ALLOWED_${folder})
    if("${folder}" IN_LIST ALLOWED_${other})
      string(APPEND breaches "folder table: ${folder} and ${other} may include each other\n")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*")
foreach(file IN LISTS files)
  if(NOT file MATCHES "\\.(h|hh|hpp|hxx|inc|ipp|c|cc|cpp|cxx|m|mm)$")
    continue()
  endif()
  string(REGEX MATCH "^src/([^/]+)/" _ "${file}")
  set(folder "${CMAKE_MATCH_1}")
  if(folder AND NOT folder IN_LIST folders)
    string(APPEND breaches "${file}:1: ${folder} has no row in the folder table\n")
  endif()
  set(system_headers_allowed FALSE)
  if(file MATCHES "^src/platform/" OR file MATCHES "^src/ui/[^/]+/")
    set(system_headers_allowed TRUE)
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
    if(NOT system_headers_allowed AND line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      if(NOT header IN_LIST ALLOWED_HEADERS)
        string(APPEND breaches "${file}:${number}: <${header}> is not a standard C++ header\n")
      endif()
    endif()
    if(folder IN_LIST folders AND
       line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(([^\"/]+)/[^\"]*)\"")
      set(target "${CMAKE_MATCH_2}")
      if(NOT target STREQUAL folder AND NOT target IN_LIST ALLOWED_${folder})
        string(APPEND breaches "${file}:${number}: ${folder} includes \"${CMAKE_MATCH_1}\"\n")
      endif()
    endif()
  endforeach()
endforeach()

if(breaches)
  # Printed unwrapped, one breach a line.
  message(NOTICE "${breaches}")
  message(FATAL_ERROR "System and library headers belong in src/platform/ or a front end "
                      "(src/ui/<toolkit>/), and a folder includes only the folders its row of "
                      "the folder table names.")
endif()
