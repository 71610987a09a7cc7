#include "host/pin_connection.h"

namespace quorvel::host {

HRESULT ConnectPins(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt) {
  if (pOut == nullptr || pIn == nullptr) return E_POINTER;
  PIN_DIRECTION dirOut = PINDIR_INPUT;
  PIN_DIRECTION dirIn = PINDIR_OUTPUT;
  if (FAILED(pOut->QueryDirection(&dirOut)) || dirOut != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (FAILED(pIn->QueryDirection(&dirIn)) || dirIn != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  IPin* pPeer = nullptr;
  if (SUCCEEDED(pIn->ConnectedTo(&pPeer)) && pPeer != nullptr) {
    pPeer->Release();
    return VFW_E_ALREADY_CONNECTED;
  }
  const HRESULT hr = pOut->Connect(pIn, pmt);
  if (FAILED(hr)) return hr;
  // Both ends must agree; a pin that reports success but left its peer unconnected is a broken connection.
  pPeer = nullptr;
  if (FAILED(pIn->ConnectedTo(&pPeer)) || pPeer == nullptr) return E_FAIL;
  IUnknown* pPeerIdentity = nullptr;
  IUnknown* pOutIdentity = nullptr;
  pPeer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pPeerIdentity));
  pOut->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pOutIdentity));
  const bool bSame = pPeerIdentity != nullptr && pPeerIdentity == pOutIdentity;
  if (pPeerIdentity != nullptr) pPeerIdentity->Release();
  if (pOutIdentity != nullptr) pOutIdentity->Release();
  pPeer->Release();
  return bSame ? hr : E_FAIL;
}

void DisconnectFilter(IBaseFilter* pFilter) {
  IEnumPins* pEnum = nullptr;
  if (FAILED(pFilter->EnumPins(&pEnum)) || pEnum == nullptr) return;
  IPin* pPin = nullptr;
  while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
    IPin* pPeer = nullptr;
    if (SUCCEEDED(pPin->ConnectedTo(&pPeer)) && pPeer != nullptr) {
      pPeer->Disconnect();
      pPin->Disconnect();
      pPeer->Release();
    }
    pPin->Release();
  }
  pEnum->Release();
}

IPin* FindPinByDirection(IBaseFilter* pFilter, PIN_DIRECTION dir) {
  IEnumPins* pEnum = nullptr;
  if (pFilter == nullptr || FAILED(pFilter->EnumPins(&pEnum)) || pEnum == nullptr) return nullptr;
  IPin* pFound = nullptr;
  IPin* pPin = nullptr;
  while (pFound == nullptr && pEnum->Next(1, &pPin, nullptr) == S_OK) {
    PIN_DIRECTION d = PINDIR_INPUT;
    if (SUCCEEDED(pPin->QueryDirection(&d)) && d == dir) {
      pFound = pPin;
    } else {
      pPin->Release();
    }
  }
  pEnum->Release();
  return pFound;
}

}  // namespace quorvel::host
