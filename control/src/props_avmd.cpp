// The host members of the advanced motion-detection view (DISPIDs 800-835
// and 850-884): each calls one view operation, writes its code or text into
// the out-parameter and answers S_OK. Without a view (between a window
// destruction and the next activation) a member answers E_UNEXPECTED with
// 0 or an empty text, or E_FAIL where its row says so.
#include <array>

#include "overlay/avmd_view.h"
#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {

using overlay::CAvmdView;

namespace {

// Redraw after the member; property rows: kRedraw after the setter,
// kRedrawBoth after the getter too.
constexpr int kNoRedraw = 0, kRedraw = 1, kRedrawBoth = 2;

}  // namespace

HRESULT CQuenlarkCtrl::AvmdCall(LONG* out, HRESULT no_view, bool redraw, LONG (*op)(CAvmdView&, const LONG*),
                                const LONG* args) {
  if (!out) return E_POINTER;
  *out = 0;
  if (!m_pAvmdView) return no_view;
  *out = op(*m_pAvmdView, args);
  if (redraw) Redraw();
  return S_OK;
}

HRESULT CQuenlarkCtrl::AvmdText(BSTR* out, HRESULT no_view, std::string (*op)(CAvmdView&, const LONG*),
                                const LONG* args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!m_pAvmdView) return no_view;
  return props::GetText(op(*m_pAvmdView, args), out);
}

// Methods with a code result: member, parameters, their values, view
// operation on v and a (the values), answer without a view, redraw.
#define QUENLARK_AVMD_CODE_METHODS(X)                                                                        \
  X(DeleteAvmdSensingFigure, (LONG figure, LONG* ret), (figure), v.DeleteAvmdSensingFigure(a[0]), E_UNEXPECTED, \
    kRedraw)                                                                                                 \
  X(GetAvmdSensingAreaFrontSize, (LONG direct, LONG* ret), (direct), v.GetAvmdSensingAreaFrontSize(a[0]),      \
    E_UNEXPECTED, kNoRedraw)                                                                                 \
  X(GetAvmdSensingFigureCount, (LONG area, LONG* ret), (area), v.GetAvmdSensingFigureCount(a[0]), E_UNEXPECTED, \
    kNoRedraw)                                                                                               \
  X(GetAvmdSensingFrameMode, (LONG figure, LONG* ret), (figure), v.GetAvmdSensingFrameMode(a[0]), E_FAIL,       \
    kNoRedraw)                                                                                               \
  X(SetAvmdSensingAreaFrontSize, (LONG width, LONG height, LONG* ret), (width, height),                        \
    v.SetAvmdSensingAreaFrontSize(a[0], a[1]), E_UNEXPECTED, kNoRedraw)                                       \
  X(SetAvmdSensingEdgeColor, (LONG area, LONG color, LONG alpha, LONG* ret), (area, color, alpha),             \
    v.SetAvmdSensingEdgeColor(a[0], a[1], a[2]), E_UNEXPECTED, kNoRedraw)                                     \
  X(SetAvmdSensingFillColor, (LONG area, LONG color, LONG alpha, LONG* ret), (area, color, alpha),             \
    v.SetAvmdSensingFillColor(a[0], a[1], a[2]), E_UNEXPECTED, kNoRedraw)                                     \
  X(SetAvmdSensingFrameMode, (LONG figure, LONG area, LONG* ret), (figure, area),                              \
    v.SetAvmdSensingFrameMode(a[0], a[1]), E_FAIL, kNoRedraw)                                          \
  X(GetAvmdFrameAreaFrontSize, (LONG direct, LONG* ret), (direct), v.GetAvmdFrameAreaFrontSize(a[0]),          \
    E_UNEXPECTED, kNoRedraw)                                                                                  \
  X(GetAvmdFrameColor, (LONG record, LONG* ret), (record), v.GetAvmdFrameColor(a[0]), E_UNEXPECTED, kNoRedraw) \
  X(GetAvmdFrameEdgeSize, (LONG record, LONG* ret), (record), v.GetAvmdFrameEdgeSize(a[0]), E_UNEXPECTED,      \
    kNoRedraw)                                                                                                \
  X(SetAvmdFrameAreaFrontSize, (LONG width, LONG height, LONG* ret), (width, height),                          \
    v.SetAvmdFrameAreaFrontSize(a[0], a[1]), E_UNEXPECTED, kNoRedraw)                                         \
  X(SetAvmdFrameColor, (LONG record, LONG color, LONG* ret), (record, color), v.SetAvmdFrameColor(a[0], a[1]), \
    E_UNEXPECTED, kNoRedraw)                                                                                  \
  X(SetAvmdFrameConfig, (LONG record, LONG config, LONG* ret), (record, config),                               \
    v.SetAvmdFrameConfig(a[0], a[1]), E_UNEXPECTED, kNoRedraw)                                                \
  X(SetAvmdFrameEdgeSize, (LONG record, LONG size, LONG* ret), (record, size),                                 \
    v.SetAvmdFrameEdgeSize(a[0], a[1]), E_UNEXPECTED, kNoRedraw)                                              \
  X(SetLineCrossDirection, (LONG area, LONG figure, LONG direction, LONG* ret), (area, figure, direction),     \
    v.SetLineCrossDirection(a[0], a[1], a[2]), E_UNEXPECTED, kRedraw)                                         \
  X(DeleteDepthAllFrame, (LONG* ret), (0), ((void)a, v.DeleteDepthAllFrame()), E_UNEXPECTED, kNoRedraw)      \
  X(DeleteDepthFrame, (LONG frame, LONG* ret), (frame), v.DeleteDepthFrame(a[0]), E_FAIL, kNoRedraw)          \
  X(GetDepthAreaFrontSize, (LONG direct, LONG* ret), (direct), v.GetDepthAreaFrontSize(a[0]), E_UNEXPECTED,   \
    kNoRedraw)                                                                                                \
  X(GetDepthFrame, (LONG frame, LONG which, LONG* ret), (frame, which), v.GetDepthFrame(a[0], a[1]),          \
    E_UNEXPECTED, kNoRedraw)                                                                                  \
  X(SetDepthAreaFrontSize, (LONG width, LONG height, LONG* ret), (width, height),                             \
    v.SetDepthAreaFrontSize(a[0], a[1]), E_UNEXPECTED, kNoRedraw)                                             \
  X(SetDepthFrame, (LONG frame, LONG x, LONG y, LONG width, LONG height, LONG* ret),                          \
    (frame, x, y, width, height), v.SetDepthFrame(a[0], a[1], a[2], a[3], a[4]), E_UNEXPECTED, kNoRedraw)     \
  X(SetDepthResult, (LONG p1, LONG p2, LONG x, LONG y, LONG width, LONG height, LONG* ret),                    \
    (p1, p2, x, y, width, height), v.SetDepthResult(a[0], a[1], a[2], a[3], a[4], a[5]), E_UNEXPECTED,        \
    kNoRedraw)

#define QUENLARK_AVMD_CODE_METHOD(Name, Params, Values, Call, NoView, Redraw)                              \
  HRESULT CQuenlarkCtrl::Name Params {                                                                     \
    const std::array<LONG, 6> values{QUENLARK_AVMD_UNPACK Values};                                         \
    return AvmdCall(                                                                                       \
        ret, NoView, Redraw, [](CAvmdView& v, const LONG* a) -> LONG { return Call; }, values.data());    \
  }
#define QUENLARK_AVMD_UNPACK(...) __VA_ARGS__
QUENLARK_AVMD_CODE_METHODS(QUENLARK_AVMD_CODE_METHOD)

// Methods with a text result, as above (without a view: no text).
#define QUENLARK_AVMD_TEXT_METHODS(X)                                                                     \
  X(GetAvmdSensingDraw, (LONG area, LONG figure, BSTR* ret), (area, figure), v.GetAvmdSensingDraw(a[0], a[1]), \
    E_UNEXPECTED)                                                                                         \
  X(GetAvmdSensingPaint, (LONG type, BSTR* ret), (type), v.GetAvmdSensingPaint(a[0]), E_UNEXPECTED)        \
  X(GetAvmdSensingPaintByArea, (LONG type, LONG area, BSTR* ret), (type, area),                            \
    v.GetAvmdSensingPaintByArea(a[0], a[1]), E_FAIL)

#define QUENLARK_AVMD_TEXT_METHOD(Name, Params, Values, Call, NoView)                                       \
  HRESULT CQuenlarkCtrl::Name Params {                                                                      \
    const std::array<LONG, 4> values{QUENLARK_AVMD_UNPACK Values};                                          \
    return AvmdText(                                                                                        \
        ret, NoView, [](CAvmdView& v, const LONG* a) -> std::string { return Call; }, values.data());      \
  }
QUENLARK_AVMD_TEXT_METHODS(QUENLARK_AVMD_TEXT_METHOD)

// Properties forwarded to the view's getter and setter: name, getter on v,
// setter on v with value, answer without a view, redraw (kNoRedraw, kRedraw
// after the setter, kRedrawBoth after the getter too). Setters answer S_OK
// whatever the view's code.
#define QUENLARK_AVMD_PROPERTIES(X)                                                                        \
  X(AvmdConfigType, v.GetAvmdConfigType(), v.SetAvmdConfigType(value), E_FAIL, kRedraw)                  \
  X(AvmdSensingDrawFigureMax, v.GetAvmdSensingDrawFigureMax(), v.SetAvmdSensingDrawFigureMax(value),      \
    E_UNEXPECTED, kNoRedraw)                                                                               \
  X(AvmdSensingDrawType, v.GetAvmdSensingDrawType(), v.SetAvmdSensingDrawType(value), E_UNEXPECTED,       \
    kNoRedraw)                                                                                             \
  X(AvmdSensingEditArea, v.GetAvmdSensingEditArea(), v.SetAvmdSensingEditArea(value), E_UNEXPECTED,       \
    kNoRedraw)                                                                                             \
  X(AvmdSensingEditFigureNo, v.GetAvmdSensingEditFigureNo(), v.SetAvmdSensingEditFigureNo(value),         \
    E_UNEXPECTED, kNoRedraw)                                                                               \
  X(AvmdSensingEditMode, v.GetAvmdSensingEditMode(), v.SetAvmdSensingEditMode(value), E_UNEXPECTED,       \
    kNoRedraw)                                                                                             \
  X(AvmdSensingFrameSize, v.GetAvmdSensingFrameSize(),                                                     \
    v.SetAvmdSensingFrameSize(static_cast<float>(value)), E_UNEXPECTED, kNoRedraw)                        \
  /* 2 while depth editing is on, else 1 while sensing editing is on, else 0; */                           \
  /* 0, 1 and 2 switch (sensing, depth) to (0, 0), (1, 0), (0, 1). */                                      \
  X(AvmdConfigValid,                                                                                       \
    v.GetDepthConfigValid() == 1 ? 2 : v.GetSensingConfigValid() == 1 ? 1 : 0,                             \
    (value >= 0 && value <= 2 ? (v.SetSensingConfigValid(value == 1), v.SetDepthConfigValid(value == 2)) : 0), \
    E_UNEXPECTED, kNoRedraw)                                                                               \
  X(AvmdFrameValid, v.GetAvmdFrameValid(), v.SetAvmdFrameValid(value), E_UNEXPECTED, kNoRedraw)            \
  X(TraceLineColor, v.GetTraceLineColor(), v.SetTraceLineColor(value), E_UNEXPECTED, kNoRedraw)            \
  X(TraceLineSize, v.GetTraceLineSize(), v.SetTraceLineSize(value), E_UNEXPECTED, kNoRedraw)               \
  X(TraceLineValid, v.GetTraceLineValid(), v.SetTraceLineValid(value), E_UNEXPECTED, kNoRedraw)            \
  X(AutoTrackEnabled, v.GetAutoTrackEnabled(), v.SetAutoTrackEnabled(value), E_UNEXPECTED, kRedraw)        \
  X(AutoTrackFrame, v.GetAutoTrackFrame(), v.SetAutoTrackFrame(value), E_UNEXPECTED, kRedraw)              \
  X(AutoTrackLine, v.GetAutoTrackLine(), v.SetAutoTrackLine(value), E_UNEXPECTED, kRedraw)              \
  X(DepthDrawType, v.GetDepthDrawType(), v.SetDepthDrawType(value), E_FAIL, kRedraw)                     \
  X(DepthEditFigureNo, v.GetDepthEditFigureNo(), v.SetDepthEditFigureNo(value), E_FAIL, kRedraw)         \
  X(DepthFrameRateX, v.GetDepthFrameRateX(), v.SetDepthFrameRateX(value), E_FAIL, kRedraw)               \
  X(DepthFrameRateY, v.GetDepthFrameRateY(), v.SetDepthFrameRateY(value), E_FAIL, kRedraw)               \
  X(DepthFrameCount, v.GetDepthFrameCount(), v.SetDepthFrameCount(value), E_UNEXPECTED, kRedrawBoth)       \
  X(DepthFrameView, v.GetDepthFrameView(), v.SetDepthFrameView(value), E_UNEXPECTED, kRedraw)              \
  X(DepthResultView, v.GetDepthResultView(), v.SetDepthResultView(value), E_UNEXPECTED, kRedraw)

#define QUENLARK_AVMD_PROPERTY(Name, Get, Set, NoView, When)                                             \
  HRESULT CQuenlarkCtrl::get_##Name(LONG* ret) {                                                           \
    const LONG values[1] = {0};                                                                            \
    return AvmdCall(                                                                                       \
        ret, NoView, (When) == kRedrawBoth, [](CAvmdView& v, const LONG*) -> LONG { return Get; }, values); \
  }                                                                                                        \
  HRESULT CQuenlarkCtrl::put_##Name(LONG value) {                                                          \
    if (!m_pAvmdView) return NoView;                                                                       \
    CAvmdView& v = *m_pAvmdView;                                                                           \
    static_cast<void>(Set);                                                                                \
    if ((When) != kNoRedraw) Redraw();                                                                   \
    return S_OK;                                                                                           \
  }
QUENLARK_AVMD_PROPERTIES(QUENLARK_AVMD_PROPERTY)

// LineCrossInfoMode 0..3 and LineCrossCountMode 0..1, stored in the view;
// other values S_FALSE.
HRESULT CQuenlarkCtrl::get_LineCrossInfoMode(LONG* ret) {
  const LONG values[1] = {0};
  return AvmdCall(ret, E_UNEXPECTED, kNoRedraw, [](CAvmdView& v, const LONG*) -> LONG { return v.line_cross_info_mode(); },
                  values);
}

HRESULT CQuenlarkCtrl::get_LineCrossCountMode(LONG* ret) {
  const LONG values[1] = {0};
  return AvmdCall(ret, E_UNEXPECTED, kNoRedraw,
                  [](CAvmdView& v, const LONG*) -> LONG { return v.line_cross_count_mode(); }, values);
}

HRESULT CQuenlarkCtrl::put_LineCrossInfoMode(LONG value) { return PutLineCrossMode(value, 3, true); }
HRESULT CQuenlarkCtrl::put_LineCrossCountMode(LONG value) { return PutLineCrossMode(value, 1, false); }

HRESULT CQuenlarkCtrl::PutLineCrossMode(LONG value, LONG max, bool info) {
  if (!m_pAvmdView) return E_UNEXPECTED;
  if (value < 0 || value > max) return S_FALSE;
  CAvmdView& v = *m_pAvmdView;
  v.SetLineCrossModes(info ? value : v.line_cross_info_mode(), info ? v.line_cross_count_mode() : value);
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetAvmdSensingImageDraw(LONG area, LONG figure, LONG type, LONG count, BSTR points,
                                               LONG* ret) {
  if (!ret) return E_POINTER;
  *ret = 0;
  if (!m_pAvmdView) return E_UNEXPECTED;
  const std::string text = props::WholeTextFromHost(points);
  *ret = m_pAvmdView->SetAvmdSensingImageDraw(area, figure, type, count, text.c_str());
  return S_OK;
}

HRESULT CQuenlarkCtrl::SetAvmdSensingValidArea(LONG a1, LONG a2, LONG a3, LONG a4, LONG a5, LONG a6, LONG a7,
                                               LONG a8, LONG a9, LONG a10, LONG a11, LONG a12, LONG a13, LONG a14,
                                               LONG a15, LONG a16, LONG* ret) {
  if (!ret) return E_POINTER;
  *ret = 0;
  if (!m_pAvmdView) return E_UNEXPECTED;
  const LONG given[16] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16};
  std::array<int, overlay::kAvmdAreas> flags{};
  for (int i = 0; i < overlay::kAvmdAreas; ++i) flags[static_cast<std::size_t>(i)] = given[i] == 0 || given[i] == 1 ? given[i] : -1;
  *ret = m_pAvmdView->SetAvmdSensingValidArea(flags);
  Redraw();
  return S_OK;
}

}  // namespace quenlark
