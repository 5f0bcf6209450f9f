# HTTP sessions: libcurl (OpenSSL back end, multi interface) and OpenSSL for
# the certificate checks of our own verify callback.
pkg_check_modules(QUENLARK_HTTP_DEPS REQUIRED IMPORTED_TARGET libcurl openssl)
target_link_libraries(quenlark_platform PRIVATE PkgConfig::QUENLARK_HTTP_DEPS)
