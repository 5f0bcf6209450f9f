# The X11 window back end: libX11 with the MIT-SHM extension from libXext.
pkg_check_modules(QUENLARK_X11 REQUIRED IMPORTED_TARGET GLOBAL x11 xext)
target_link_libraries(quenlark_platform PRIVATE PkgConfig::QUENLARK_X11)
target_include_directories(quenlark_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
