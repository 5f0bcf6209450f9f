// The download members: HTTP file download into memory (synchronous or on a
// thread of its own) and saving it, forwarded to CHttpFileDownload with the
// connection settings of the moment.
#include "plat/com_variant.h"
#include "quenlark_ctrl.h"

namespace quenlark {

media::DownloadSettings CQuenlarkCtrl::DownloadSettingsNow() {
  // The property values: for the JPEG codec the player's copies where its
  // rows say so.
  LONG port = m_nHttpPort, access = m_nAccessType, timeout = m_nHttpTimeout, proxy_port = m_nProxyPort;
  get_HttpPort(&port);
  get_AccessType(&access);
  get_HttpTimeout(&timeout);
  get_ProxyPort(&proxy_port);
  media::DownloadSettings s;
  s.port = port;
  s.access_type = access;
  s.timeout_s = timeout;
  s.proxy_port = proxy_port;
  BSTR name = nullptr;
  if (SUCCEEDED(get_ProxyName(&name))) s.proxy_name = plat::Utf8FromBstr(name);
  plat::SysFreeString(name);
  s.ignore_cert_errors = m_nIgnoreSSLError;
  return s;
}

HRESULT CQuenlarkCtrl::HttpFileDownload(BSTR url, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  if (!m_pHttpFileDownload) return E_UNEXPECTED;
  const media::DownloadSettings settings = DownloadSettingsNow();
  *result = m_pHttpFileDownload->Download(plat::Utf8FromBstr(url), &settings);
  return S_OK;
}

HRESULT CQuenlarkCtrl::HttpFileDownloadAsync(BSTR url, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  if (!m_pHttpFileDownload) return E_UNEXPECTED;
  const media::DownloadSettings settings = DownloadSettingsNow();
  *result = m_pHttpFileDownload->DownloadAsync(plat::Utf8FromBstr(url), &settings, m_hWnd);
  return S_OK;
}

HRESULT CQuenlarkCtrl::HttpFileDownloadCancel(LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  if (!m_pHttpFileDownload) return E_UNEXPECTED;
  *result = m_pHttpFileDownload->Cancel();
  return S_OK;
}

HRESULT CQuenlarkCtrl::SaveDownloadFile(BSTR path, LONG* result) {
  if (!result) return E_POINTER;
  *result = -1;
  if (!m_pHttpFileDownload) return E_UNEXPECTED;
  *result = m_pHttpFileDownload->SaveFile(plat::Utf8FromBstr(path));
  return S_OK;
}

}  // namespace quenlark
