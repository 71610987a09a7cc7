/*
 * Connects an output pin to a downstream IMemInputPin and sends samples to it. CheckConnect stores
 * the input interface, CompleteConnect uses it to agree on an allocator, and BreakConnect gives up
 * both. While connected, GetDeliveryBuffer takes samples from the allocator that Active has
 * committed, and Deliver passes them on. Samples go through the stored interface, whereas flushes,
 * segments and end of stream go through the peer pin.
 */
#include "baseclasses/base_output_pin.h"

CBaseOutputPin::CBaseOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

// Inside a destructor the call resolves to this class's version, so an override's own cleanup does
// not run from here.
CBaseOutputPin::~CBaseOutputPin() { BreakConnect(); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  const HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IMemInputPin* pInput = nullptr;
  if (FAILED(pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput))) ||
      pInput == nullptr) {
    return VFW_E_NO_TRANSPORT;
  }
  // A repeated check without a BreakConnect in between replaces the earlier interface and drops
  // its reference.
  if (m_pInputPin != nullptr) m_pInputPin->Release();
  m_pInputPin = pInput;
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    // Releasing alone would not be enough: the downstream pin may hold the allocator too, and a
    // thread waiting in GetBuffer is woken by the decommit.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  if (m_pInputPin == nullptr) return VFW_E_NO_TRANSPORT;
  // When no allocator can be agreed on, m_pAllocator ends up null again.
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  *ppAlloc = nullptr;
  ALLOCATOR_PROPERTIES required{};
  // Requirements are a courtesy of the downstream pin; without them the request starts empty.
  pPin->GetAllocatorRequirements(&required);
  if (required.cbAlign == 0) required.cbAlign = 1;

  // Sizes the allocator in *ppAlloc and hands it downstream; on failure lets it go again.
  const auto settle = [&](HRESULT hr) {
    // A call that reports success but hands back no allocator is treated as a failure.
    if (SUCCEEDED(hr) && *ppAlloc == nullptr) hr = VFW_E_NO_ALLOCATOR;
    if (SUCCEEDED(hr)) {
      // Works on a copy, so what DecideBufferSize changes for the first allocator does not carry
      // over to the second attempt.
      ALLOCATOR_PROPERTIES prop = required;
      hr = DecideBufferSize(*ppAlloc, &prop);
      // FALSE tells the downstream pin that the samples are not read-only.
      if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
    // Emptying the slot also readies it for the second attempt, which would otherwise overwrite a
    // pointer still holding a reference.
    if (*ppAlloc != nullptr) {
      (*ppAlloc)->Release();
      *ppAlloc = nullptr;
    }
    return hr;
  };
  // The downstream pin's own allocator first, then one of ours.
  if (SUCCEEDED(settle(pPin->GetAllocator(ppAlloc)))) return S_OK;
  // The first attempt's error is dropped; the caller sees only the outcome of this one.
  return settle(InitAllocator(ppAlloc));
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(ppAlloc));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (ppSample == nullptr) return E_POINTER;
  *ppSample = nullptr;
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
  // The result is passed back unchanged. S_FALSE, by which the peer declines further data, passes
  // SUCCEEDED, so a caller has to compare with S_OK to notice it.
  return m_pInputPin->Receive(pSample);
}

// These may come from any thread (a seek flushes from the application's), also while another thread
// disconnects: each call holds its own reference to the peer.
template <class Call>
static HRESULT CallPeer(CBasePin* pPin, Call call) {
  IPin* pPeer = pPin->ConnectedPeer();
  if (pPeer == nullptr) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = call(pPeer);
  pPeer->Release();
  return hr;
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  return CallPeer(this, [](IPin* pPeer) { return pPeer->EndOfStream(); });
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  return CallPeer(this, [](IPin* pPeer) { return pPeer->BeginFlush(); });
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  return CallPeer(this, [](IPin* pPeer) { return pPeer->EndFlush(); });
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  return CallPeer(this, [&](IPin* pPeer) { return pPeer->NewSegment(tStart, tStop, dRate); });
}

HRESULT CBaseOutputPin::Active() {
  // CBaseFilter skips unconnected pins when it pauses or stops, so a pin without an allocator does
  // not fail the filter's state change here.
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
  return E_UNEXPECTED;
}
