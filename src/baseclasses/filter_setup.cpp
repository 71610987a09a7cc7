/*
 * Rewrites a filter's mapper entry by removing the old one and then, when asked, registering the
 * new one.
 */
#include "baseclasses/filter_setup.h"

namespace {

HRESULT Tolerated(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr; }

}  // namespace

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* pSetup, IFilterMapper2* pMapper, BOOL bRegister) {
  // Removal also comes first when registering, and a missing entry doesn't stop a first
  // registration.
  HRESULT hr = Tolerated(pMapper->UnregisterFilter(nullptr, nullptr, *pSetup->clsID));
  if (FAILED(hr) || !bRegister) return hr;
  REGFILTER2 rf2{};
  rf2.dwVersion = 1;
  rf2.dwMerit = pSetup->dwMerit;
  rf2.cPins = pSetup->nPins;
  rf2.rgPins = pSetup->lpPin;
  return Tolerated(pMapper->RegisterFilter(*pSetup->clsID, pSetup->strName, nullptr, nullptr, nullptr, &rf2));
}
