// The component faces compile together, and every identifier they declare is
// listed in its table exactly once and distinct from all others.
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "plat/media_types.h"
#include "quenlark/filters.h"
#include "quenlark/imagecorrection.h"

namespace quenlark::filters {
namespace {

// The fold demands both properties of each type: derived from IUnknown, and still having a pure
// virtual method. An empty list would give true.
template <typename... Interfaces>
constexpr bool AllAreComInterfaces() {
  return ((std::is_base_of_v<plat::IUnknown, Interfaces> && std::is_abstract_v<Interfaces>) && ...);
}
// Checked by the compiler, so an interface that loses its base or gains a body for its last pure
// method stops the build.
static_assert(AllAreComInterfaces<IReceiverLog, IRtpReceiver, IRtspReceiver, IFrameStatus, IHTTPReceiver,
                                  IR3IFileReader, IMP4RTPRPH, IH264Rph, IDecoderLog, IMpeg4Decoder, IH264Decoder,
                                  IZRTK264DecodeFilter3A, IDecoder3, IPlayBack, ITimingControl, IAudioRph,
                                  IAudioDecoder2>());
// Tested for being abstract alone; nothing here asks it to derive from IUnknown.
static_assert(std::is_abstract_v<imagecorrection::CImageCorrection>);

// Takes the path from the source root in the environment, or from the current directory without
// one. A file that cannot be opened gives an empty string, not an error, so callers must check for
// that.
std::string ReadSource(const std::string& relative) {
  const char* root = std::getenv("QUENLARK_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names of the GUID constants a header declares (prefix CLSID_, IID_, ...).
std::set<std::string> DeclaredGuids(const std::string& header) {
  std::set<std::string> names;
  const std::string text = ReadSource(header);
  // One pass over the text for each type word; the set merges names found more than once.
  for (const char* type : {"GUID ", "CLSID ", "IID "}) {
    const std::string marker = std::string(type);
    for (std::size_t pos = text.find("inline constexpr "); pos != std::string::npos;
         pos = text.find("inline constexpr ", pos + 1)) {
      // Only the declaration's first line is looked at, so the name and the opening brace must
      // share it.
      std::size_t line_end = text.find('\n', pos);
      std::string line = text.substr(pos, line_end - pos);
      std::size_t at = line.find(marker);
      std::size_t brace = line.find('{');
      // Skips constants of other types, and lines where the type word comes only after the brace.
      if (at == std::string::npos || brace == std::string::npos || at > brace) continue;
      // Takes what lies between the type word and the brace: "IID IID_X{" gives IID_X. Spaces are
      // not trimmed, so a blank before the brace would become part of the name.
      names.insert(line.substr(at + marker.size(), brace - at - marker.size()));
    }
  }
  return names;
}

template <typename Table>
std::set<std::string> TableNames(const Table& table, const char* prefix) {
  // A set hides repeated rows, which is why the test below also compares row counts.
  std::set<std::string> names;
  for (const auto& entry : table) names.insert(std::string(prefix) + entry.name);
  return names;
}

TEST(ComponentFaces, EveryIdentifierIsListedAndDistinct) {
  std::set<std::string> listed_ids = TableNames(kFilterInterfaces, "IID_");
  std::set<std::string> declared = DeclaredGuids("components/include/quenlark/filters.h");
  std::set<std::string> declared_media = DeclaredGuids("platform/include/plat/media_types.h");
  // Stops here when the header could not be read, before the comparisons fail with misleading
  // differences.
  ASSERT_FALSE(declared.empty()) << "source not found";

  std::set<std::string> declared_iids;
  for (const std::string& name : declared)
    if (name.rfind("IID_", 0) == 0) declared_iids.insert(name);
  EXPECT_EQ(listed_ids, declared_iids);
  // Counts table rows, so a name listed twice makes the sum too large even though the name sets
  // agree. Class names are checked by this count only.
  EXPECT_EQ(declared.size(), std::size(kFilterClasses) + std::size(kFilterInterfaces));
  EXPECT_EQ(declared_media, TableNames(plat::kMediaTypeNames, ""));

  // Seeded with two well-known identifiers, so a component that reuses either is caught as well.
  std::set<plat::GUID> all{plat::GUID_NULL, plat::IID_IUnknown};
  std::size_t count = all.size();
  // The count grows with each row but the set only with a new identifier, so one duplicate leaves
  // the set one short.
  for (const auto& table_entry : kFilterClasses) all.insert(*table_entry.id), ++count;
  for (const auto& table_entry : kFilterInterfaces) all.insert(*table_entry.id), ++count;
  for (const auto& table_entry : plat::kMediaTypeNames) all.insert(*table_entry.id), ++count;
  EXPECT_EQ(all.size(), count) << "two identifiers are equal";
}

TEST(ComponentFaces, PlayExtParamLayout) {
  PlayExtParam param{};
  const auto* base = reinterpret_cast<const unsigned char*>(&param);
  for (int i = 0; i < PlayExtParam::kMaxEntries; ++i) {
    // Entries follow a 4-byte start at a stride of 228 bytes. Entry 1 has its name at 232 and its
    // value at 256, which leaves 24 bytes for each name.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(param.entries[i].name) - base, 4 + 228 * i);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(param.entries[i].value) - base, 28 + 228 * i);
  }
  EXPECT_EQ(std::string(imagecorrection::kInstanceIdentifier).size(), 16u);
}

}  // namespace
}  // namespace quenlark::filters
