# The Debian package (`cmake --build build/release --target package`): the program, its desktop
# entry, icons and AppStream metadata, the manual page, the user service and the documents a
# Debian package carries. CPack builds it from the install rules, so `cmake --install` and the
# package install the same files. The icons and the manual page are made at build time by
# tools/icons and tools/manpage from the program's own drawing and help text.
include_guard()

set(PELICOVE_RELEASE_DATE "2026-12-18" CACHE STRING "Release date of this version (YYYY-MM-DD)")
set(PELICOVE_MAINTAINER "Pelicove developers <${PELICOVE_SUPPORT_EMAIL}>")
set(PELICOVE_INSTALLED_BINARY "${CMAKE_INSTALL_PREFIX}/bin/pelicove")
set(PELICOVE_APP_ID com.pelicove.Pelicove)
set(files ${CMAKE_BINARY_DIR}/package-files)

configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/pelicove.service.in
  ${files}/pelicove.service @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/desktop/${PELICOVE_APP_ID}.metainfo.xml.in
  ${files}/${PELICOVE_APP_ID}.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${files}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${files}/changelog @ONLY)

set(PELICOVE_ICON_SIZES 16 24 32 48 64 128 256)
set(icon_files "")
foreach(size ${PELICOVE_ICON_SIZES})
  list(APPEND icon_files ${files}/icons/${size}x${size}/apps/pelicove.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND pelicove-icons --theme ${files}/icons
  DEPENDS pelicove-icons VERBATIM)
add_custom_command(OUTPUT ${files}/pelicove.1.gz
  COMMAND pelicove-manpage ${files}/pelicove.1 ${PELICOVE_RELEASE_DATE}
  # No name or time in the gzip header: the same sources give the same package.
  COMMAND gzip -9nfk ${files}/pelicove.1
  DEPENDS pelicove-manpage VERBATIM)
add_custom_command(OUTPUT ${files}/changelog.gz
  COMMAND gzip -9nfk ${files}/changelog
  DEPENDS ${files}/changelog VERBATIM)
add_custom_target(pelicove_package_files ALL
  DEPENDS ${icon_files} ${files}/pelicove.1.gz ${files}/changelog.gz)

# Debian's hardening for the program the package ships: checked libc calls in the optimized
# build (they need optimization, and the sanitizers check more), and all relocations resolved at
# start, so the whole GOT can be read-only. Tests and tools keep their flags.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND PELICOVE_SANITIZE STREQUAL "")
  foreach(target pelicove_core pelicove_headless pelicove_window pelicove_qt pelicove)
    target_compile_definitions(${target} PRIVATE _FORTIFY_SOURCE=2)
  endforeach()
endif()
target_link_options(pelicove PRIVATE LINKER:-z,relro,-z,now)

install(FILES ${files}/pelicove.service DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/desktop/${PELICOVE_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${files}/${PELICOVE_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size ${PELICOVE_ICON_SIZES})
  install(FILES ${files}/icons/${size}x${size}/apps/pelicove.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${files}/pelicove.1.gz DESTINATION share/man/man1)
install(FILES ${files}/copyright ${files}/changelog.gz DESTINATION share/doc/pelicove)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelicove)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PELICOVE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PELICOVE_MAINTAINER})
# The unit names the program by the configured prefix, so the package keeps that prefix
# (/usr in the release preset).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PELICOVE_WEBSITE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "receiver for photos and videos from the Pelicove iPhone app")
set(CPACK_PACKAGE_DESCRIPTION
  "Pelicove saves the photos and videos sent from the Pelicove iPhone app into\n"
  "folders on this computer, over an end-to-end encrypted stream: manual transfers\n"
  "paired by a QR code, and automatic backups from trusted iPhones. It runs with a\n"
  "window and a tray icon, in the terminal, or as a systemd user service.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# Libraries come from the binary (dpkg-shlibdeps); the rest is what it starts or reads at run
# time: Qt's platform plugins for the window, the system's trusted roots for HTTPS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ca-certificates")
# The folder dialogs, the firewall installation's elevation, the window's font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity | kdialog, pkexec, fonts-liberation2")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
