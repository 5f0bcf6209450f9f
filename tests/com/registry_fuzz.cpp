// The registry store text and the registry script parser on arbitrary input:
// no crash, and whatever the store accepts it writes back in a form it reads
// back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plat/com_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  plat::RegistryStore store;
  if (store.Parse(text)) {
    const std::string once = store.Serialize();
    plat::RegistryStore again;
    if (!again.Parse(once) || again.Serialize() != once) std::abort();
  }
  plat::RegistryStore scripted;
  plat::RunRegistryScript(scripted, text, true, {{"MODULE", "/lib/x'y.so"}});
  plat::RunRegistryScript(scripted, text, false, {{"MODULE", "/lib/x'y.so"}});
  return 0;
}
