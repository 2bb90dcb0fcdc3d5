# The Windows installer (pelicove.nsi.in): `cmake --build build/windows --target installer` makes
# Pelicove-Setup-VERSION.exe beside pelicove.exe. Not part of ALL, and a message instead of an
# error where makensis (Debian package nsis) is missing.
set(PELICOVE_ICON_FILE ${PROJECT_SOURCE_DIR}/src/app/pelicove.ico CACHE FILEPATH
  "Icon of the installer and the uninstaller; NSIS's own when the file is missing")
# The icon may arrive after the first configure: a new file in its folder configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/app)
set(PELICOVE_ICON_DEPENDS "")
if(EXISTS ${PELICOVE_ICON_FILE})
  set(PELICOVE_ICON_DEPENDS ${PELICOVE_ICON_FILE})
  set(PELICOVE_NSIS_ICONS
    "!define MUI_ICON \"${PELICOVE_ICON_FILE}\"\n!define MUI_UNICON \"${PELICOVE_ICON_FILE}\"")
else()
  set(PELICOVE_NSIS_ICONS "; No program icon yet: NSIS's default icons.")
endif()
set(PELICOVE_INSTALLER ${CMAKE_BINARY_DIR}/Pelicove-Setup-${PROJECT_VERSION}.exe)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pelicove.nsi.in ${CMAKE_BINARY_DIR}/pelicove.nsi @ONLY)

find_program(PELICOVE_MAKENSIS makensis)
if(PELICOVE_MAKENSIS)
  add_custom_command(OUTPUT ${PELICOVE_INSTALLER}
    COMMAND ${PELICOVE_MAKENSIS} -V2 -DPELICOVE_EXE=$<TARGET_FILE:pelicove>
      -DOUTFILE=${PELICOVE_INSTALLER} ${CMAKE_BINARY_DIR}/pelicove.nsi
    DEPENDS pelicove ${CMAKE_BINARY_DIR}/pelicove.nsi ${CMAKE_CURRENT_LIST_DIR}/pelicove.nsi.in
      ${PELICOVE_ICON_DEPENDS}
    COMMENT "Making the installer Pelicove-Setup-${PROJECT_VERSION}.exe" VERBATIM)
  add_custom_target(installer DEPENDS ${PELICOVE_INSTALLER})
else()
  add_custom_target(installer
    COMMAND ${CMAKE_COMMAND} -E echo "makensis not found (Debian package nsis): no installer made"
    VERBATIM)
endif()
