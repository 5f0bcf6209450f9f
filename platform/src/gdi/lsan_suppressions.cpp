// fontconfig leaks a few bytes while it parses the system configuration; every
// process that draws text loads it, so the leak checker is told to ignore it.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
