// Helpers shared by the media graph's steps (media_graph.cpp) and the filter
// configuration (filter_config.cpp).
#pragma once

#include <cstdio>

#include "quenlark_ctrl.h"

namespace quenlark::graph {

// Records code as the last step code (when not 0), writes the trace line
// "<label> <operation> Err : 0x%X" and returns hr.
inline HRESULT StepFailed(CQuenlarkCtrl& ctrl, int code, const char* label, const char* operation, HRESULT hr) {
  ctrl.SetGraphStep(code);
  char line[160];
  std::snprintf(line, sizeof line, "%s %s Err : 0x%X", label, operation, static_cast<unsigned>(hr));
  CQuenlarkCtrl::TraceLog(line);
  return hr;
}

// Queries unknown (which may be null: E_FAIL) for the interface iid into out.
template <class I>
HRESULT Query(plat::IUnknown* unknown, const plat::IID& iid, plat::ComPtr<I>* out) {
  if (!unknown) return plat::E_FAIL;
  return unknown->QueryInterface(iid, out->PutVoid());
}

}  // namespace quenlark::graph
