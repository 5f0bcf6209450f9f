// An aggregating outer object for the aggregation tests: counts its
// references and queries and hands every interface but IUnknown to inner.
#pragma once

#include "plat/com_object.h"

namespace plat::test {

class OuterUnknown final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (riid == IID_IUnknown) return ComAnswer(this, ppv);
    return inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  int refs = 1, queries = 0;
  IUnknown* inner = nullptr;
};

}  // namespace plat::test
