// IEnumMediaTypes over the types a pin offers through CBasePin::GetMediaType. The enumerator holds a
// reference on the pin (that is, on its filter). A position whose GetMediaType answers anything but
// S_OK ends the enumeration, so a pin whose type can't be built offers none. When the pin's types
// change, Next and Skip answer VFW_E_ENUM_OUT_OF_SYNC until Reset.
#pragma once

#include "baseclasses/unknown.h"
#include "platform/windows_api.h"

class CBasePin;

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
  ~CEnumMediaTypes() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Each type fetched is a CoTaskMemAlloc'd AM_MEDIA_TYPE that the caller frees with DeleteMediaType.
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  CBasePin* m_pPin;  // with a reference
  int m_Position;
  LONG m_Version;
};
