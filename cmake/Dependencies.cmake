# Every third-party library the project links, found once here.
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui DBus Widgets Svg Network)
find_package(QCoro6 REQUIRED COMPONENTS Core DBus)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale libswresample)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-xfixes xcb-randr xcb-damage xcb-keysyms xcb-xtest)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
# orbelline-state watches the main loop through its GLib main context.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)

# libyuv ships neither a pkg-config nor a CMake file.
find_library(YUV_LIBRARY yuv REQUIRED)
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
add_library(yuv::yuv UNKNOWN IMPORTED)
set_target_properties(yuv::yuv PROPERTIES IMPORTED_LOCATION ${YUV_LIBRARY}
                                          INTERFACE_INCLUDE_DIRECTORIES ${YUV_INCLUDE_DIR})
