// The media sample that the memory allocator hands out: a window on one of the allocator's buffers
// with the sample's times, flags and optional media type. When its last reference goes, the sample
// returns itself to its allocator through IMemAllocator::ReleaseBuffer; it is never deleted by Release.
#pragma once

#include <atomic>

#include "platform/windows_api.h"

namespace quorvel::platform {

class CMemoryAllocator;

class CMemorySample final : public IMediaSample {
 public:
  CMemorySample() = default;
  ~CMemorySample();
  CMemorySample(const CMemorySample&) = delete;
  CMemorySample& operator=(const CMemorySample&) = delete;

  // Binds the sample to its allocator and its part of the allocator's memory.
  void Attach(CMemoryAllocator* pAllocator, BYTE* pBuffer, LONG cbBuffer);
  // Drops what the last holder attached (its media type) when the sample comes back.
  void Recycle() {
    if (m_pMediaType != nullptr) FreeMediaType();
  }
  bool HasMediaType() const { return m_pMediaType != nullptr; }
  // Clears everything the last holder set, and takes the first reference for the new holder. (A free
  // sample has no media type: Recycle dropped it.)
  void Issue() {
    m_lActual = m_cbBuffer;
    m_dwFlags = 0;  // media times too
    m_cRef.store(1, std::memory_order_relaxed);
  }

  // The allocator's free list runs through its idle samples.
  CMemorySample* m_pNextFree = nullptr;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG lLen) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

 private:
  // Not an AM_SAMPLE_* flag: the media times are set. Kept with the flags, so that Issue clears both at once.
  static constexpr DWORD kMediaTimeValid = 0x80000000u;

  void FreeMediaType();
  // Release when the count did not read 1: another holder may release at the same time.
  [[gnu::noinline]] ULONG ReleaseShared();
  // GetTime but for both times set and asked for.
  [[gnu::noinline]] HRESULT GetOtherTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd);
  // SetTime without both times.
  [[gnu::noinline]] HRESULT SetPartialTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd);

  std::atomic<ULONG> m_cRef{0};
  CMemoryAllocator* m_pAllocator = nullptr;
  BYTE* m_pBuffer = nullptr;
  LONG m_cbBuffer = 0;
  LONG m_lActual = 0;
  DWORD m_dwFlags = 0;  // AM_SAMPLE_* flags and kMediaTimeValid
  REFERENCE_TIME m_rtStart = 0;
  REFERENCE_TIME m_rtEnd = 0;
  LONGLONG m_llMediaStart = 0;
  LONGLONG m_llMediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;  // set only when the type changed with this sample
};

}  // namespace quorvel::platform
