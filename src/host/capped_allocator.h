// An IMemAllocator that grants at most a given buffer size and passes everything else to the platform's
// memory allocator. Tests use it to see how a source copes with less than it asked for.
#pragma once

#include <atomic>

#include "platform/windows_api.h"

namespace quorvel::host {

class CCappedAllocator final : public IMemAllocator {
 public:
  // Wraps pInner (a reference is taken); one reference for the caller. Null when memory can't be had.
  static CCappedAllocator* Create(IMemAllocator* pInner, LONG cbMaxBuffer);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

 private:
  CCappedAllocator(IMemAllocator* pInner, LONG cbMaxBuffer);
  ~CCappedAllocator();

  std::atomic<ULONG> m_cRef{1};
  IMemAllocator* m_pInner;
  LONG m_cbMaxBuffer;
};

}  // namespace quorvel::host
