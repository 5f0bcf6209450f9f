// Opens arbitrary bytes as a recorded file and reads every picture it lists.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quenlark/formats/r3i/r3i.h"

// Runs the table loader on the input and, only if it accepts the tables, pulls each entry's data
// through one reused buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenlark::r3i;
  CMemoryR3File file(data, size);
  CR3Block block;
  CListBlockMng lists;
  CR3Tables loader;
  // The factory adds lists without entries around the recorded ones, so the inner loop may run
  // zero times.
  if (!loader.Load(file, block, lists, [] { return std::make_unique<CListBlock>(); })) return 0;
  std::vector<std::uint8_t> buffer;
  for (std::size_t l = 0; l < lists.Count(); ++l) {
    CListBlock* list = lists.Get(l);
    for (std::size_t e = 0; e < list->EntryCount(); ++e) {
      // ReadData gets no length, so the buffer must be sized first; 3 sectors need 5984 bytes.
      buffer.resize(list->Entry(e)->GetDataSize());
      list->Entry(e)->ReadData(file, buffer.data());
    }
  }
  return 0;
}
