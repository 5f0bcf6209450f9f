#include "plat/dnd.h"

#include <map>
#include <mutex>
#include <utility>

#include "plat/com_ptr.h"
#include "plat/com_single.h"
#include "dnd/dnd_internal.h"
#include "plat/window.h"
#include "window/backend.h"

namespace plat {
namespace {

struct Registry {
  std::mutex lock;
  std::map<HWND, ComPtr<IDropTarget>> targets;
};

Registry& Targets() {
  static Registry* registry = new Registry;  // outlives every window
  return *registry;
}

int Depth(HWND hwnd) {
  int depth = 0;
  for (HWND p = GetParent(hwnd); p; p = GetParent(p)) ++depth;
  return depth;
}

DWORD KeysOf(WPARAM wParam) { return static_cast<DWORD>(wParam & 0xFFFF); }

}  // namespace

std::pair<HWND, ComPtr<IDropTarget>> dnd_internal::DropTargetAt(POINT pt, bool this_thread_only) {
  std::vector<std::pair<HWND, ComPtr<IDropTarget>>> candidates;
  {
    Registry& r = Targets();
    std::lock_guard<std::mutex> hold(r.lock);
    for (auto it = r.targets.begin(); it != r.targets.end();) {
      if (!IsWindow(it->first)) {
        it = r.targets.erase(it);
        continue;
      }
      candidates.emplace_back(it->first, it->second);
      ++it;
    }
  }
  std::pair<HWND, ComPtr<IDropTarget>> best{nullptr, nullptr};
  int best_depth = -1;
  const DWORD self = GetCurrentThreadId();
  for (auto& [hwnd, target] : candidates) {
    RECT r{};
    if ((this_thread_only && GetWindowThreadProcessId(hwnd, nullptr) != self) || !IsWindowVisible(hwnd) ||
        !GetWindowRect(hwnd, &r))
      continue;
    if (pt.x < r.left || pt.x >= r.right || pt.y < r.top || pt.y >= r.bottom) continue;
    const int depth = Depth(hwnd);
    if (depth > best_depth) best = {hwnd, target}, best_depth = depth;
  }
  return best;
}

namespace {

class DataObject final : public SingleInterfaceObject<IDataObject, IID_IDataObject> {
 public:
  DataObject(UINT format, std::vector<std::uint8_t> block) : format_(format), block_(std::move(block)) {}
  HRESULT GetData(UINT format, std::vector<std::uint8_t>* data) override {
    if (!data) return E_POINTER;
    if (format != format_) return DV_E_FORMATETC;
    *data = block_;
    return S_OK;
  }
  HRESULT QueryGetData(UINT format) override { return format == format_ ? S_OK : DV_E_FORMATETC; }
  HRESULT EnumFormats(std::vector<UINT>* formats) override {
    if (!formats) return E_POINTER;
    *formats = {format_};
    return S_OK;
  }

 private:
  UINT format_;
  std::vector<std::uint8_t> block_;
};

}  // namespace

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
  if (!target) return E_INVALIDARG;
  if (!IsWindow(hwnd)) return DRAGDROP_E_INVALIDHWND;
  Registry& r = Targets();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.targets.emplace(hwnd, ComPtr<IDropTarget>(target)).second) return DRAGDROP_E_ALREADYREGISTERED;
  }
  if (auto* native = window_internal::ActiveNativeDnd()) native->SetDropTarget(hwnd, true);
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  ComPtr<IDropTarget> released;  // let go outside the lock
  {
    Registry& r = Targets();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.targets.find(hwnd);
    if (it == r.targets.end()) return DRAGDROP_E_NOTREGISTERED;
    released = std::move(it->second);
    r.targets.erase(it);
  }
  if (auto* native = window_internal::ActiveNativeDnd()) native->SetDropTarget(hwnd, false);
  return S_OK;
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD allowed_effects, DWORD* effect) {
  if (!data || !source || !effect) return E_INVALIDARG;
  *effect = DROPEFFECT_NONE;
  HWND tracker = GetCapture();
  if (!tracker) tracker = GetFocus();
  if (!tracker) return E_UNEXPECTED;
  SetCapture(tracker);
  window_internal::NativeDnd* native = window_internal::ActiveNativeDnd();
  std::vector<UINT> formats;
  data->EnumFormats(&formats);
  HWND over = nullptr;
  ComPtr<IDropTarget> target;
  DWORD answer = DROPEFFECT_NONE;
  POINTL last{0, 0};
  DWORD keys = MK_LBUTTON;
  auto leave = [&] {
    if (native) native->SourceLeave();
    if (target) target->DragLeave();
    target.Reset();
    over = nullptr;
    answer = DROPEFFECT_NONE;
  };
  HRESULT result = DRAGDROP_S_CANCEL;
  MSG msg;
  for (;;) {
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the quit belongs to the caller's loop
      break;
    }
    bool escape = false;
    if (msg.message == WM_LBUTTONUP) {
      keys = KeysOf(msg.wParam);
    } else if (msg.message == WM_MOUSEMOVE) {
      POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      ClientToScreen(msg.hwnd, &pt);
      keys = KeysOf(msg.wParam);
      last = {pt.x, pt.y};
      auto [hwnd, under] = dnd_internal::DropTargetAt(pt, true);
      if (!under && native) {
        // Over no window of ours: the drag goes on outside.
        if (target) target->DragLeave();
        target.Reset();
        over = nullptr;
        native->SourceMove(tracker, pt, formats, data, allowed_effects, &answer);
      } else if (hwnd != over) {
        leave();
        if (under) {
          over = hwnd;
          target = under;
          answer = allowed_effects;
          if (FAILED(target->DragEnter(data, keys, last, &answer))) answer = DROPEFFECT_NONE;
        }
      } else if (target) {
        answer = allowed_effects;
        if (FAILED(target->DragOver(keys, last, &answer))) answer = DROPEFFECT_NONE;
      }
      answer &= allowed_effects;
      source->GiveFeedback(answer);
    } else if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      escape = true;
    } else if (msg.message >= WM_MOUSEMOVE && msg.message <= 0x020E) {
      continue;  // other mouse input belongs to the drag
    } else {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      continue;
    }
    const HRESULT go = source->QueryContinueDrag(escape ? TRUE : FALSE, keys);
    if (go == S_OK) continue;
    if (go == DRAGDROP_S_DROP && native && native->SourceOverForeign()) {
      DWORD dropped = DROPEFFECT_NONE;
      result = native->SourceDrop(&dropped) ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
      *effect = dropped & allowed_effects;
    } else if (go == DRAGDROP_S_DROP && target && answer != DROPEFFECT_NONE) {
      DWORD dropped = answer;
      if (FAILED(target->Drop(data, keys, last, &dropped))) dropped = DROPEFFECT_NONE;
      target.Reset();
      *effect = dropped & allowed_effects;
      result = DRAGDROP_S_DROP;
    } else {
      leave();
    }
    break;
  }
  ReleaseCapture();
  return result;
}

IDataObject* CreateDataObject(UINT format, std::vector<std::uint8_t> block) {
  return new DataObject(format, std::move(block));
}

}  // namespace plat
