// What a player shows beside the clock: the file's tags (its content properties) and how the clock itself
// is told (exact timing).
#include <atomic>

#include "filter/mpeg_source_filter.h"

STDMETHODIMP CMpegSourceFilter::SetExactTiming(bool bExact) {
  m_bExactTiming = bExact;
  return S_OK;
}

STDMETHODIMP CMpegSourceFilter::GetExactTiming(bool* pbExact) {
  if (pbExact == nullptr) return E_POINTER;
  *pbExact = m_bExactTiming;
  return S_OK;
}

// Read without a lock, like the file name: the tags are written once, before the Load that succeeds
// publishes its pin, and a filter without a pin answers as a file without tags.
HRESULT CMpegSourceFilter::CopyTag(const std::wstring& value, BSTR* pbstr) const {
  if (pbstr == nullptr) return E_POINTER;
  *pbstr = nullptr;
  if (m_pLoadedPin.load(std::memory_order_acquire) == nullptr || value.empty()) return VFW_E_NOT_FOUND;
  *pbstr = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  return *pbstr != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMpegSourceFilter::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

STDMETHODIMP CMpegSourceFilter::GetTypeInfo(UINT /*iTInfo*/, LCID /*lcid*/, ITypeInfo** ppTInfo) {
  if (ppTInfo != nullptr) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CMpegSourceFilter::GetIDsOfNames(REFIID /*riid*/, LPOLESTR* /*rgszNames*/, UINT /*cNames*/,
                                              LCID /*lcid*/, DISPID* /*rgDispId*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CMpegSourceFilter::Invoke(DISPID /*dispIdMember*/, REFIID /*riid*/, LCID /*lcid*/, WORD /*wFlags*/,
                                       DISPPARAMS* /*pDispParams*/, VARIANT* /*pVarResult*/,
                                       EXCEPINFO* /*pExcepInfo*/, UINT* /*puArgErr*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CMpegSourceFilter::get_AuthorName(BSTR* pbstr) { return CopyTag(m_Tags.artist, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_Title(BSTR* pbstr) { return CopyTag(m_Tags.title, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_Description(BSTR* pbstr) { return CopyTag(m_Tags.album, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_Copyright(BSTR* pbstr) { return CopyTag(m_Tags.copyright, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_MoreInfoText(BSTR* pbstr) { return CopyTag(m_Tags.comment, pbstr); }

// What MPEG audio tags have no field for.
STDMETHODIMP CMpegSourceFilter::get_Rating(BSTR* pbstr) { return CopyTag({}, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_BaseURL(BSTR* pbstr) { return CopyTag({}, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_LogoURL(BSTR* pbstr) { return CopyTag({}, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_LogoIconURL(BSTR* pbstr) { return CopyTag({}, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_WatermarkURL(BSTR* pbstr) { return CopyTag({}, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_MoreInfoURL(BSTR* pbstr) { return CopyTag({}, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_MoreInfoBannerImage(BSTR* pbstr) { return CopyTag({}, pbstr); }
STDMETHODIMP CMpegSourceFilter::get_MoreInfoBannerURL(BSTR* pbstr) { return CopyTag({}, pbstr); }
