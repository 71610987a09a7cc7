/*
 * Forwards the IMemAllocator calls to the wrapped allocator and changes only the buffer size asked
 * for in SetProperties. GetBuffer and ReleaseBuffer go straight through, so the cap acts only when
 * the sizes are negotiated. The wrapper has its own reference count and holds one reference on the
 * inner allocator until its destructor runs.
 */
#include "host/capped_allocator.h"

#include <new>

namespace quorvel::host {

CCappedAllocator* CCappedAllocator::Create(IMemAllocator* pInner, LONG cbMaxBuffer) {
  return new (std::nothrow) CCappedAllocator(pInner, cbMaxBuffer);
}

CCappedAllocator::CCappedAllocator(IMemAllocator* pInner, LONG cbMaxBuffer)
    : m_pInner(pInner), m_cbMaxBuffer(cbMaxBuffer) {
  m_pInner->AddRef();
}

CCappedAllocator::~CCappedAllocator() { m_pInner->Release(); }

// Answered here without asking the inner allocator, whose own pointer would lead around the cap.
STDMETHODIMP CCappedAllocator::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMemAllocator)) {
    *ppv = static_cast<IMemAllocator*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CCappedAllocator::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CCappedAllocator::Release() {
  const ULONG c = --m_cRef;
  if (c == 0) delete this;
  return c;
}

STDMETHODIMP CCappedAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  // The cap goes on a copy, so the caller's request keeps its figure: with a cap of 4096, a
  // request for 16384 is passed on as 4096 and one for 1024 unchanged.
  ALLOCATOR_PROPERTIES granted = *pRequest;
  if (granted.cbBuffer > m_cbMaxBuffer) granted.cbBuffer = m_cbMaxBuffer;
  return m_pInner->SetProperties(&granted, pActual);
}

STDMETHODIMP CCappedAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  return m_pInner->GetProperties(pProps);
}
STDMETHODIMP CCappedAllocator::Commit() { return m_pInner->Commit(); }
STDMETHODIMP CCappedAllocator::Decommit() { return m_pInner->Decommit(); }
STDMETHODIMP CCappedAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                         REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  return m_pInner->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
}
STDMETHODIMP CCappedAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  return m_pInner->ReleaseBuffer(pBuffer);
}

}  // namespace quorvel::host
