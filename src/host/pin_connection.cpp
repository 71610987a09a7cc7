/*
 * Connects, disconnects and finds pins through their COM interfaces alone, with no state of its
 * own. ConnectPins checks both ends before and after the output pin negotiates.
 */
#include "host/pin_connection.h"

#include "host/com_ptr.h"

namespace quorvel::host {

HRESULT ConnectPins(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt) {
  if (pOut == nullptr || pIn == nullptr) return E_POINTER;
  // Each direction starts at the wrong value, so a pin that reports success without writing one is
  // still refused.
  PIN_DIRECTION dirOut = PINDIR_INPUT;
  PIN_DIRECTION dirIn = PINDIR_OUTPUT;
  if (FAILED(pOut->QueryDirection(&dirOut)) || dirOut != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (FAILED(pIn->QueryDirection(&dirIn)) || dirIn != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  ComPtr<IPin> pPeer;
  if (SUCCEEDED(pIn->ConnectedTo(pPeer.Put())) && pPeer) return VFW_E_ALREADY_CONNECTED;
  const HRESULT hr = pOut->Connect(pIn, pmt);
  if (FAILED(hr)) return hr;
  // Both ends must agree; a pin that reports success but left its peer unconnected is a broken connection.
  if (FAILED(pIn->ConnectedTo(pPeer.Put())) || !pPeer) return E_FAIL;
  // The peer may be reported through another interface pointer, so the IUnknown identities are
  // compared.
  ComPtr<IUnknown> pPeerIdentity = pPeer.As<IUnknown>(IID_IUnknown);
  ComPtr<IUnknown> pOutIdentity = ComPtr<IPin>::Share(pOut).As<IUnknown>(IID_IUnknown);
  const bool bSame = pPeerIdentity && pPeerIdentity.Get() == pOutIdentity.Get();
  // Returns hr itself, so a success code other than S_OK reaches the caller.
  return bSame ? hr : E_FAIL;
}

void DisconnectFilter(IBaseFilter* pFilter) {
  ComPtr<IEnumPins> pEnum;
  if (FAILED(pFilter->EnumPins(pEnum.Put())) || !pEnum) return;
  ComPtr<IPin> pPin;
  while (pEnum->Next(1, pPin.Put(), nullptr) == S_OK) {
    ComPtr<IPin> pPeer;
    if (SUCCEEDED(pPin->ConnectedTo(pPeer.Put())) && pPeer) {
      // Disconnect clears one side only, hence two calls; pPeer keeps the other pin alive between
      // them.
      pPeer->Disconnect();
      pPin->Disconnect();
    }
  }
}

IPin* FindPinByDirection(IBaseFilter* pFilter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> pEnum;
  if (pFilter == nullptr || FAILED(pFilter->EnumPins(pEnum.Put())) || !pEnum) return nullptr;
  ComPtr<IPin> pPin;
  while (pEnum->Next(1, pPin.Put(), nullptr) == S_OK) {
    PIN_DIRECTION d = PINDIR_INPUT;
    if (SUCCEEDED(pPin->QueryDirection(&d)) && d == dir) return pPin.Detach();
  }
  return nullptr;
}

}  // namespace quorvel::host
