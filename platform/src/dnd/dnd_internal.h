// What the native drag and drop needs of the drop-target registry.
#pragma once

#include <utility>

#include "plat/com_ptr.h"
#include "plat/dnd.h"
#include "plat/window.h"

namespace plat::dnd_internal {

// The deepest visible registered window whose rectangle holds pt (screen),
// of the calling thread only or of any thread.
std::pair<HWND, ComPtr<IDropTarget>> DropTargetAt(POINT pt, bool this_thread_only);

}  // namespace plat::dnd_internal
