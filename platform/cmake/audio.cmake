# Audio output: PulseAudio's asynchronous API (threaded main loop).
pkg_check_modules(QUENLARK_AUDIO_DEPS REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(quenlark_platform PRIVATE PkgConfig::QUENLARK_AUDIO_DEPS)
