#include "source_factory.h"

#include "filter/mpeg_source_filter.h"
#include "hresult_text.h"

namespace quorvel::cli {

ModuleHolder::~ModuleHolder() = default;
void ModuleHolder::Hold(HMODULE hModule) { m_hModule = hModule; }

HRESULT CreateSourceFilter(const std::string& modulePath, ModuleHolder*, IBaseFilter** ppFilter,
                           std::string* pWhy) {
  if (!modulePath.empty()) {
    *pWhy = "--module is not available in this build";
    return E_NOTIMPL;
  }
  HRESULT hr = S_OK;
  CUnknown* pUnknown = CMpegSourceFilter::CreateInstance(nullptr, &hr);
  if (pUnknown == nullptr) {
    *pWhy = "cannot create the filter: " + HresultText(FAILED(hr) ? hr : E_OUTOFMEMORY);
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  }
  hr = pUnknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
  if (FAILED(hr)) {
    delete pUnknown;
    *pWhy = "the filter has no IBaseFilter";
  }
  return hr;
}

}  // namespace quorvel::cli
