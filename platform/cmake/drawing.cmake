# Drawing layers: cairo and pixman for pixels, FreeType and fontconfig for text.
pkg_check_modules(QUENLARK_DRAWING REQUIRED IMPORTED_TARGET cairo pixman-1 freetype2 fontconfig)
target_link_libraries(quenlark_platform PRIVATE PkgConfig::QUENLARK_DRAWING)
# The project's font aliases, installed beside the library (lib/../share/quenlark).
set(QUENLARK_FONTS_CONF ${CMAKE_CURRENT_SOURCE_DIR}/fonts/quenlark-fonts.conf)
configure_file(${QUENLARK_FONTS_CONF} ${CMAKE_BINARY_DIR}/share/quenlark/quenlark-fonts.conf COPYONLY)
target_compile_definitions(quenlark_platform PRIVATE QUENLARK_FONTS_SOURCE_CONF="${QUENLARK_FONTS_CONF}")
install(FILES ${QUENLARK_FONTS_CONF} DESTINATION share/quenlark)
