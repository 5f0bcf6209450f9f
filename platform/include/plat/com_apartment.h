// Per-thread COM initialisation. The runtime has no marshalling: every
// apartment calls objects directly, so this only keeps the per-thread count
// that callers observe through the result codes.
#pragma once

#include "plat/types.h"

namespace plat {

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;

// S_OK for the first call on a thread, S_FALSE for nested calls.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
// Calls made on this thread that are not yet matched by CoUninitialize.
int CoInitializeCount();

}  // namespace plat
