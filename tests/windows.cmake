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
  integration/https_client_test.cpp integration/linux_places_test.cpp integration/pairing_test.cpp integration/receive_e2e_test.cpp
  integration/receiver_crash_test.cpp integration/relay_tunnels_test.cpp
  integration/service_client_test.cpp integration/session_restore_test.cpp
  integration/single_instance_test.cpp integration/startup_test.cpp
  integration/update_policy_test.cpp
  unit/asset_names_test.cpp unit/base_atomic_write_linux_test.cpp
  unit/child_process_linux_test.cpp unit/linux_firewall_test.cpp unit/network_router_linux_test.cpp
  unit/save_folders_test.cpp unit/save_folders_linux_test.cpp unit/single_instance_linux_test.cpp
  unit/system_linux_test.cpp unit/user_dirs_test.cpp)
list(TRANSFORM PELICOVE_LINUX_ONLY_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

file(GLOB PELICOVE_TEST_SUPPORT CONFIGURE_DEPENDS support/*.cpp)
list(REMOVE_ITEM PELICOVE_TEST_SUPPORT ${PELICOVE_LINUX_ONLY_TESTS})
add_library(pelicove_test_support STATIC ${PELICOVE_TEST_SUPPORT})
target_include_directories(pelicove_test_support PUBLIC support)
target_compile_options(pelicove_test_support PRIVATE ${PELICOVE_WARNINGS})
target_link_libraries(pelicove_test_support PUBLIC pelicove_sandbox GTest::gtest GTest::gmock)

# The Root store of the Wine profile, for the tests and for trust-ca, which the demo and the
# benchmarks run to let the Windows receiver trust the development service.
add_library(pelicove_root_store STATIC windows/root_store.cpp)
target_include_directories(pelicove_root_store PUBLIC windows)
target_compile_options(pelicove_root_store PRIVATE ${PELICOVE_WARNINGS})
target_link_libraries(pelicove_root_store PUBLIC pelicove_core)
add_executable(trust-ca windows/trust_ca.cpp)
target_compile_options(trust-ca PRIVATE ${PELICOVE_WARNINGS})
target_link_libraries(trust-ca PRIVATE pelicove_root_store)
# The demo's screenshot of the receiver's window, as it is on the display.
add_executable(window-capture windows/window_capture.cpp)
target_compile_options(window-capture PRIVATE ${PELICOVE_WARNINGS})
target_include_directories(window-capture PRIVATE windows)
target_link_libraries(window-capture PRIVATE pelicove_core)

foreach(tier unit integration)
  file(GLOB tier_sources CONFIGURE_DEPENDS ${tier}/*.cpp)
  list(REMOVE_ITEM tier_sources ${PELICOVE_LINUX_ONLY_TESTS})
  add_executable(${tier}_tests ${tier_sources})
  target_compile_options(${tier}_tests PRIVATE ${PELICOVE_WARNINGS})
  target_precompile_headers(${tier}_tests PRIVATE ${PELICOVE_PCH} <gtest/gtest.h>)
  target_link_libraries(${tier}_tests PRIVATE pelicove_test_support pelicove_root_store
    GTest::gtest_main)
  target_compile_definitions(${tier}_tests PRIVATE PELICOVE_BINARY="$<TARGET_FILE:pelicove>")
  add_dependencies(${tier}_tests pelicove)
  # Listed when ctest runs, so building needs no Wine.
  gtest_discover_tests(${tier}_tests TEST_PREFIX "windows.${tier}." DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES LABELS ${tier} TIMEOUT 300)
endforeach()

# The HTTPS and TLS clients against the Linux build's development service and relay node: a
# script starts the service on loopback, runs the cases under Wine with and without its CA in the
# Root store, and stops it whatever happens. Skipped when that build has no development service.
set(PELICOVE_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/debug CACHE PATH
  "Linux build whose development service the Windows tests talk to")
if(PELICOVE_WINE)
  add_test(NAME windows.integration.devservice
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/with_devservice.sh
      ${PELICOVE_LINUX_BUILD_DIR}/tools/devservice/pelicove-devservice ${PELICOVE_WINE}
      $<TARGET_FILE:integration_tests> --gtest_filter=WindowsServiceTest.*:WindowsRelayTest.*)
  set_tests_properties(windows.integration.devservice PROPERTIES SKIP_RETURN_CODE 77
    LABELS integration TIMEOUT 300)
endif()

# The Win32 window's own tests (tests/windows/frontend), the only Windows tier that links a front
# end. A window needs a display: a script runs the program under Wine with an Xvfb of its own and
# skips when there is no Xvfb. Screenshots land in the build folder and are held against the Linux
# build's.
file(GLOB frontend_sources CONFIGURE_DEPENDS windows/frontend/*.cpp)
add_executable(frontend_tests ${frontend_sources})
target_compile_options(frontend_tests PRIVATE ${PELICOVE_WARNINGS})
target_include_directories(frontend_tests PRIVATE windows)
target_link_libraries(frontend_tests PRIVATE pelicove_test_support pelicove_win32
  GTest::gtest_main)
target_compile_definitions(frontend_tests PRIVATE
  PELICOVE_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
  PELICOVE_QT_SCREENSHOT_DIR="${PELICOVE_LINUX_BUILD_DIR}/screenshots")
if(PELICOVE_WINE)
  # One run for all cases: each run makes a Wine profile, which takes far longer than the cases.
  add_test(NAME windows.frontend.win32
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/with_xvfb.sh ${PELICOVE_WINE}
      $<TARGET_FILE:frontend_tests> --gtest_filter=-Win32FrontEndWithoutDisplay.*)
  set_tests_properties(windows.frontend.win32 PROPERTIES SKIP_RETURN_CODE 77 LABELS frontend
    TIMEOUT 300)
  # Without any display the entry point must choose the terminal, not a window that cannot be.
  add_test(NAME windows.frontend.no_display
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/with_xvfb.sh --no-display ${PELICOVE_WINE}
      $<TARGET_FILE:frontend_tests> --gtest_filter=Win32FrontEndWithoutDisplay.*)
  set_tests_properties(windows.frontend.no_display PROPERTIES LABELS frontend TIMEOUT 300
    ENVIRONMENT PELICOVE_TEST_NO_DISPLAY=1)
endif()

# The installer end to end under Wine: a silent install, the installed program receiving from the
# Linux build's reference phone, a silent uninstall. Building the tests builds the installer, so
# scripts/windows-test runs the test on the current program; skipped without makensis.
if(PELICOVE_MAKENSIS)
  add_custom_target(installer_for_tests ALL)
  add_dependencies(installer_for_tests installer)
endif()
# A window of the receiver's class, standing for a running Pelicove.
add_executable(hold-window windows/hold_window.cpp)
target_compile_options(hold-window PRIVATE ${PELICOVE_WARNINGS} -municode)
target_compile_definitions(hold-window PRIVATE UNICODE _UNICODE)
target_link_options(hold-window PRIVATE -municode -static)
target_link_libraries(hold-window PRIVATE user32)
if(PELICOVE_WINE)
  add_test(NAME windows.installer
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer.sh ${PELICOVE_INSTALLER}
      ${PROJECT_VERSION} ${PELICOVE_LINUX_BUILD_DIR} ${CMAKE_BINARY_DIR}
      $<TARGET_FILE:hold-window>)
  set_tests_properties(windows.installer PROPERTIES SKIP_RETURN_CODE 77 LABELS integration
    TIMEOUT 300)
endif()

# Throughput of the crypto libraries the Windows seams could use, printed in MB/s: a program to
# run by hand under Wine or on Windows, not a test.
add_executable(windows_crypto_figures ${PROJECT_SOURCE_DIR}/bench/windows_crypto_figures.cpp)
target_compile_options(windows_crypto_figures PRIVATE ${PELICOVE_WARNINGS})
target_include_directories(windows_crypto_figures SYSTEM PRIVATE ${PELICOVE_GCRYPT_INCLUDE})
target_link_libraries(windows_crypto_figures PRIVATE pelicove_core)
