// IEnumPins over a filter's pins. The enumerator holds a reference on the filter. When the filter's
// pin list changes, Next and Skip answer VFW_E_ENUM_OUT_OF_SYNC until Reset.
#pragma once

#include "baseclasses/unknown.h"
#include "platform/windows_api.h"

class CBaseFilter;

class CEnumPins : public CUnknown, public IEnumPins {
 public:
  // A new enumerator at the start of the list, or a copy of pEnumPins's position when given.
  CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
  ~CEnumPins() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  CBaseFilter* m_pFilter;  // with a reference
  int m_Position;
  LONG m_Version;
};
