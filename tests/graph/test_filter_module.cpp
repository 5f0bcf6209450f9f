// A filter module as the components build theirs: one filter class with an
// input pin and outputs named "Video Out" and "Audio Out".
#include "graph_fixtures_ids.h"
#include "plat/graph_base.h"

namespace {

using namespace plat;

ComModule& TheModule() {
  static ComModule m;
  return m;
}

class TwoOutputFilter : public BaseFilter {
 public:
  TwoOutputFilter() : BaseFilter(graphtest::CLSID_TwoOutputFilter) {}
  static ComModule& Module() { return TheModule(); }

 private:
  BaseInputPin in_{*this, "In"};
  BaseOutputPin video_{*this, "Video Out"};
  BaseOutputPin audio_{*this, "Audio Out"};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return ClassFactory<TwoOutputFilter>::Get(clsid, graphtest::CLSID_TwoOutputFilter, riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return TheModule().LockCount() == 0 ? S_OK : S_FALSE;
}
