// The decoder, buffer and timing properties that the media graph's
// configuration reads. None is held while a graph runs: a change reaches the
// filters at the next build (MPEG4DecMode 2 also acts on a running graph).
#include <cstdio>

#include "property_access.h"
#include "quenlark_ctrl.h"

namespace quenlark {

using namespace plat;

QUENLARK_PLAIN_LONG_PROPERTY(MPEG4FluctionCtrl, m_nMPEG4FluctionCtrl, 0, 2, false)
QUENLARK_PLAIN_LONG_PROPERTY(DecodeBufferCount, m_nDecodeBufferCount, 1, 20, false)
QUENLARK_PLAIN_LONG_PROPERTY(H264DecoderType, m_nH264DecoderType, 0, 4, false)
QUENLARK_PLAIN_LONG_PROPERTY(H264DecoderErrorMode1, m_nH264DecoderErrorMode1, 0, 1, false)
QUENLARK_PLAIN_LONG_PROPERTY(H264DecoderErrorMode2, m_nH264DecoderErrorMode2, 0, 1, false)
QUENLARK_PLAIN_LONG_PROPERTY(H264DelayRecoveryMode, m_nH264DelayRecoveryMode, 0, 1, false)

HRESULT CQuenlarkCtrl::get_MPEG4DecMode(LONG* value) { return props::Get(m_nMPEG4DecMode, value); }

HRESULT CQuenlarkCtrl::put_MPEG4DecMode(LONG value) {
  m_nMPEG4DecMode = value;
  if (value != 2 || m_nImageFormat != 1) return S_OK;
  // Key pictures only, asked of the source of the running graph.
  auto apply = [](auto* source) {
    LONG mode = 0;
    if (source && SUCCEEDED(source->get_DecodeMode(&mode)) && mode != 1) source->put_DecodeMode(1);
  };
  switch (RunningGraphKind()) {
    case kGraphLive:
      apply(m_pIMP4RTPRPH);
      break;
    case kGraphPlayback:
      apply(m_pIHTTPReceiver);
      break;
    case kGraphFile:
      apply(m_pIR3IFileReader);
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_MPEG4DecWidth(LONG* value) { return props::Get(m_nMPEG4DecWidth, value); }
HRESULT CQuenlarkCtrl::put_MPEG4DecWidth(LONG value) {
  if (value < 0) return S_OK;
  m_nMPEG4DecWidth = value;
  Trace("MPEG4DecWidth=%d", static_cast<int>(value));
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_MPEG4DecHeight(LONG* value) { return props::Get(m_nMPEG4DecHeight, value); }
HRESULT CQuenlarkCtrl::put_MPEG4DecHeight(LONG value) {
  if (value < 0) return S_OK;
  m_nMPEG4DecHeight = value;
  Trace("MPEG4DecHeight=%d", static_cast<int>(value));
  return S_OK;
}

HRESULT CQuenlarkCtrl::get_H264ColorRangeMode(LONG* value) { return props::Get(m_nH264ColorRangeMode, value); }
HRESULT CQuenlarkCtrl::put_H264ColorRangeMode(LONG value) {
  Trace("H264ColorRangeMode=%d", static_cast<int>(value));
  if (props::InRange(value, 0, 2)) m_nH264ColorRangeMode = value;
  return S_OK;
}

}  // namespace quenlark
