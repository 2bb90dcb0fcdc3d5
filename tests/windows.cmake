# The Windows build's tests: the core's unit and integration suites, cross-built and run under
# Wine (the toolchain names it as the emulator, so discovery and ctest run each program through
# it). GoogleTest is built from its Debian sources, as no Windows build of it is packaged.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Tests that need what only the Linux build has: the development tools linked in (they speak
# TLS through OpenSSL and serve HTTP through cpp-httplib), or POSIX calls of their own. Whatever
# of theirs concerns Windows runs against the tools as processes.
set(PELICOVE_LINUX_ONLY_TESTS
  support/test_tls.cpp
  integration/binary_test.cpp integration/devkit_harness.cpp integration/devkit_phone_test.cpp
  integration/devkit_qr_test.cpp integration/devkit_relay_test.cpp
  integration/devkit_service_test.cpp integration/hostile_service_test.cpp
  integration/https_client_test.cpp integration/pairing_test.cpp integration/receive_e2e_test.cpp
  integration/receiver_crash_test.cpp integration/relay_tunnels_test.cpp
  integration/service_client_test.cpp integration/session_restore_test.cpp
  integration/single_instance_test.cpp integration/startup_test.cpp
  integration/update_policy_test.cpp
  unit/asset_names_test.cpp unit/base_atomic_write_test.cpp unit/capture_time_test.cpp
  unit/child_process_test.cpp unit/finalize_test.cpp unit/free_space_test.cpp
  unit/linux_firewall_test.cpp unit/natpmp_test.cpp
  unit/save_folders_test.cpp unit/session_store_test.cpp unit/single_instance_test.cpp)
list(TRANSFORM PELICOVE_LINUX_ONLY_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

file(GLOB PELICOVE_TEST_SUPPORT CONFIGURE_DEPENDS support/*.cpp)
list(REMOVE_ITEM PELICOVE_TEST_SUPPORT ${PELICOVE_LINUX_ONLY_TESTS})
add_library(pelicove_test_support STATIC ${PELICOVE_TEST_SUPPORT})
target_include_directories(pelicove_test_support PUBLIC support)
target_compile_options(pelicove_test_support PRIVATE ${PELICOVE_WARNINGS})
target_link_libraries(pelicove_test_support PUBLIC pelicove_sandbox GTest::gtest GTest::gmock)

foreach(tier unit integration)
  file(GLOB tier_sources CONFIGURE_DEPENDS ${tier}/*.cpp)
  list(REMOVE_ITEM tier_sources ${PELICOVE_LINUX_ONLY_TESTS})
  add_executable(${tier}_tests ${tier_sources})
  target_compile_options(${tier}_tests PRIVATE ${PELICOVE_WARNINGS})
  target_precompile_headers(${tier}_tests PRIVATE ${PELICOVE_PCH} <gtest/gtest.h>)
  target_link_libraries(${tier}_tests PRIVATE pelicove_test_support GTest::gtest_main)
  target_compile_definitions(${tier}_tests PRIVATE PELICOVE_BINARY="$<TARGET_FILE:pelicove>")
  add_dependencies(${tier}_tests pelicove)
  gtest_discover_tests(${tier}_tests TEST_PREFIX "windows.${tier}." DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES PROPERTIES LABELS ${tier} TIMEOUT 300)
endforeach()
