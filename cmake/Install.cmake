# Installing like any Linux desktop application: the program in bin/, its desktop entry, its icon in
# the hicolor theme and its AppStream metainfo in their standard places under the prefix. The
# developer tools are not installed: they drive the engine from a build tree for measurements and
# tests, and the scripts and docs that use them run them from there.
include(GNUInstallDirs)

set(ORBELLINE_APP_ID org.orbelline.Live)

install(TARGETS orbelline-live RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/${ORBELLINE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/orbelline-live.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${ORBELLINE_APP_ID}.svg)
configure_file(${CMAKE_SOURCE_DIR}/data/${ORBELLINE_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/${ORBELLINE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/${ORBELLINE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# cpack -G DEB: one package, its library dependencies found by dpkg-shlibdeps. Qt loads the SVG
# image plugin at run time (no link line shows it), so that one is declared by hand.
set(CPACK_PACKAGE_NAME orbelline-live)
set(CPACK_PACKAGE_VENDOR "The Orbelline Live developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Record your screen and your camera as one finished video")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Orbelline Live developers <orbelline-live@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Record your screen and your camera as one finished video\n\
The camera sits as a small rounded picture in a corner of the screen; system sound, a\n\
microphone and the camera's own microphone are recorded, limited and mixed into one MP4\n\
file on the Desktop. Works in X11 sessions with PulseAudio or PipeWire.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
include(CPack)

# The version the program reports (--version), from the project's.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/app/ProgramOptions.cpp
  DIRECTORY ${CMAKE_SOURCE_DIR}/src
  PROPERTIES COMPILE_DEFINITIONS "ORBELLINE_VERSION=\"${PROJECT_VERSION}\"")
