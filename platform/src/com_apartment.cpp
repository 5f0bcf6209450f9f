/*
 * Counts nested initialisations per thread: S_OK when the count was zero, S_FALSE otherwise, and
 * uninitialising never goes below zero.
 */
#include "plat/com_apartment.h"

namespace plat {

namespace {
thread_local int t_init_count = 0;
}

HRESULT CoInitializeEx(void*, DWORD) { return t_init_count++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_init_count > 0) --t_init_count;
}

int CoInitializeCount() { return t_init_count; }

}  // namespace plat
