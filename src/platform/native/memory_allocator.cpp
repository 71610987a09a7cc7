#include "platform/native/memory_allocator.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/native/base/guid_constants.h"
#include "platform/native/memory_sample.h"
#include "platform/native/sync/futex_lock.h"

namespace quorvel::platform {
namespace {

constexpr std::size_t kCacheLine = 64;

bool IsPowerOfTwo(LONG value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

class CMemoryAllocator final : public IMemAllocator {
 public:
  explicit CMemoryAllocator(IUnknown* outer) : m_pControl(outer != nullptr ? outer : &m_inner), m_inner(this) {}
  ~CMemoryAllocator() { FreeBuffers(); }

  IUnknown* NonDelegatingUnknown() { return &m_inner; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_pControl->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return m_pControl->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return m_pControl->Release(); }

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
    const ALLOCATOR_PROPERTIES request = *pRequest;
    if (request.cBuffers < 0 || request.cbBuffer < 0 || request.cbPrefix < 0) return E_INVALIDARG;
    if (!IsPowerOfTwo(request.cbAlign)) return VFW_E_BADALIGN;
    // Prefix and buffer together fill whole alignment units.
    const std::int64_t unit = request.cbAlign;
    const std::int64_t span = (static_cast<std::int64_t>(request.cbPrefix) + request.cbBuffer + unit - 1) / unit * unit;
    if (span - request.cbPrefix > 0x7FFFFFFF) return E_INVALIDARG;

    std::lock_guard<FutexLock> lock(m_lock);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_lOutstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
    m_props.cBuffers = request.cBuffers;
    m_props.cbBuffer = static_cast<LONG>(span - request.cbPrefix);
    m_props.cbAlign = request.cbAlign;
    m_props.cbPrefix = request.cbPrefix;
    m_bPropertiesChanged = true;
    *pActual = m_props;
    return S_OK;
  }

  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override {
    if (pProps == nullptr) return E_POINTER;
    std::lock_guard<FutexLock> lock(m_lock);
    *pProps = m_props;
    return S_OK;
  }

  STDMETHODIMP Commit() override {
    std::lock_guard<FutexLock> lock(m_lock);
    if (m_bCommitted) return S_OK;
    if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    if (m_pSamples == nullptr || m_bPropertiesChanged) {
      // Only reached with every sample back (SetProperties refuses otherwise).
      FreeBuffers();
      const HRESULT hr = AllocateBuffers();
      if (FAILED(hr)) return hr;
    }
    m_bCommitted = true;
    UpdateStreamingLocked();
    return S_OK;
  }

  STDMETHODIMP Decommit() override {
    std::lock_guard<FutexLock> lock(m_lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    UpdateStreamingLocked();
    ++m_uDecommits;
    if (m_lWaiting > 0) m_freed.notify_all();
    if (m_lOutstanding == 0) FreeBuffers();
    return S_OK;
  }

  // The streaming case (m_bStreaming, a buffer free, the lock free) runs without a stack frame or a
  // call; everything else goes to GetBufferSlowly.
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/, REFERENCE_TIME* /*pEndTime*/,
                         DWORD dwFlags) override {
    if (ppBuffer == nullptr) return E_POINTER;
    if (!m_lock.try_lock()) return GetBufferSlowly(ppBuffer, dwFlags, false);
    CMemorySample* sample = m_pFree;
    if (!m_bStreaming || sample == nullptr) return GetBufferSlowly(ppBuffer, dwFlags, true);
    m_pFree = sample->m_pNextFree;
    ++m_lOutstanding;  // keeps the allocator alive until the sample comes back
    sample->Issue();
    *ppBuffer = sample;
    if (m_lock.unlock_leaves_sleeper()) return WakeAndSucceed();
    return S_OK;
  }

  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override {
    if (pBuffer == nullptr) return E_POINTER;
    Return(static_cast<CMemorySample*>(pBuffer));
    return S_OK;
  }

  // A sample's last reference went (the sample calls this directly, and ReleaseBuffer does); gives 0,
  // the sample's count. As GetBuffer, the usual case needs neither a frame nor a call.
  ULONG Return(CMemorySample* sample) {
    if (sample->HasMediaType() || !m_lock.try_lock()) return ReturnSlowly(sample, this);
    sample->m_pNextFree = m_pFree;
    m_pFree = sample;
    --m_lOutstanding;
    // Somebody to wake, buffers to free once the last sample is back, an allocator released meanwhile,
    // or an outer unknown to release.
    if (!m_bStreaming) return ReturnToBusyAllocatorLocked();
    if (m_lock.unlock_leaves_sleeper()) return WakeAndSucceedReturn();
    return 0;
  }

 private:
  // The non-delegating unknown: owns the reference count and the interface lookup.
  class Inner final : public IUnknown {
   public:
    explicit Inner(CMemoryAllocator* owner) : m_pOwner(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (ppv == nullptr) return E_POINTER;
      if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
      } else if (IsEqualIID(riid, IID_IMemAllocator)) {
        *ppv = static_cast<IMemAllocator*>(m_pOwner);
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_pOwner->AddReference(); }
    STDMETHODIMP_(ULONG) Release() override { return m_pOwner->ReleaseReference(); }

    CMemoryAllocator* const m_pOwner;
  };

  // The references of the non-delegating unknown, under the lock. Unless aggregated, each sample that is
  // out counts as one more: it keeps the allocator alive without a reference of its own (which would cost
  // two atomic operations per sample), and the counts these calls give include it as before. The last
  // reference released with samples out leaves the allocator to the last of them to come back.
  ULONG AddReference() {
    std::lock_guard<FutexLock> lock(m_lock);
    ++m_cRef;
    return m_cRef + SampleReferencesLocked();
  }
  ULONG ReleaseReference() {
    ULONG remaining;
    {
      std::lock_guard<FutexLock> lock(m_lock);
      --m_cRef;
      remaining = m_cRef + SampleReferencesLocked();
      if (m_cRef == 0 && remaining != 0) {
        m_bReleased = true;
        UpdateStreamingLocked();
      }
    }
    if (remaining == 0) delete this;
    return remaining;
  }
  // With the lock held: the references the outstanding samples stand for.
  ULONG SampleReferencesLocked() const { return m_pControl == &m_inner ? static_cast<ULONG>(m_lOutstanding) : 0; }
  // With the lock held: the allocator was released and its last sample is back.
  bool ReleasedAndIdleLocked() const { return m_bReleased && m_lOutstanding == 0; }

  // The reference each sample that is out holds on the outer unknown when aggregated (unaggregated, the
  // outstanding count keeps the allocator alive).
  void AddSampleReference() {
    if (m_pControl != &m_inner) m_pControl->AddRef();
  }
  // What a returned sample leaves to do once the lock is given back, decided under it: unaggregated, the
  // allocator may be gone as soon as the lock is free (its last reference released and the last sample
  // returned on another thread), so nothing of it may be read then.
  struct AfterReturn {
    bool bDestroy;    // it was released and this was its last sample
    IUnknown* pOuter;  // aggregated: the outer unknown, whose reference the sample held
  };
  AfterReturn AfterReturnLocked() {
    return {ReleasedAndIdleLocked(), m_pControl != &m_inner ? m_pControl : nullptr};
  }
  ULONG Finish(AfterReturn after) {
    if (after.bDestroy) {
      delete this;
    } else if (after.pOuter != nullptr) {
      after.pOuter->Release();
    }
    return 0;
  }

  __attribute__((noinline)) HRESULT WakeAndSucceed() {
    m_lock.WakeOne();
    return S_OK;
  }
  // The lock's word is given back before the wake-up: the allocator may be gone by then (see AfterReturn),
  // and the wake-up reads nothing of it; at worst it wakes a sleeper on the reused address, which checks
  // its own word again, as every futex sleeper does.
  __attribute__((noinline)) ULONG WakeAndSucceedReturn() {
    m_lock.WakeOne();
    return 0;
  }

  // GetBuffer with the lock held (`locked`) or not yet taken: waits (unless told not to) until a sample
  // is free, failing when the allocator is or was meanwhile decommitted.
  __attribute__((noinline)) HRESULT GetBufferSlowly(IMediaSample** ppBuffer, DWORD dwFlags, bool locked) {
    *ppBuffer = nullptr;
    CMemorySample* sample = nullptr;
    {
      std::unique_lock<FutexLock> lock = locked ? std::unique_lock<FutexLock>(m_lock, std::adopt_lock)
                                                : std::unique_lock<FutexLock>(m_lock);
      const unsigned decommits = m_uDecommits;
      while (true) {
        // A decommit while this call waited fails it, even if a commit followed.
        if (!m_bCommitted || m_uDecommits != decommits) return VFW_E_NOT_COMMITTED;
        if (m_pFree != nullptr) break;
        if ((dwFlags & AM_GBF_NOWAIT) != 0) return VFW_E_TIMEOUT;
        ++m_lWaiting;
        UpdateStreamingLocked();
        m_freed.wait(lock);
        --m_lWaiting;
        UpdateStreamingLocked();
      }
      sample = m_pFree;
      m_pFree = sample->m_pNextFree;
      ++m_lOutstanding;
    }
    AddSampleReference();  // held by the sample until it comes back
    sample->Issue();
    *ppBuffer = sample;
    return S_OK;
  }

  // The sample comes first, where a sample's Release has it already.
  __attribute__((noinline)) static ULONG ReturnSlowly(CMemorySample* sample, CMemoryAllocator* allocator) {
    return allocator->ReturnSlowlyHere(sample);
  }
  ULONG ReturnSlowlyHere(CMemorySample* sample) {
    sample->Recycle();  // outside the lock: this may release a COM object
    AfterReturn after{};
    {
      std::lock_guard<FutexLock> lock(m_lock);
      sample->m_pNextFree = m_pFree;
      m_pFree = sample;
      --m_lOutstanding;
      ReturnedLocked();
      after = AfterReturnLocked();
    }
    return Finish(after);
  }

  // After a sample came back, with the lock held, which this gives back.
  __attribute__((noinline)) ULONG ReturnToBusyAllocatorLocked() {
    ReturnedLocked();
    const AfterReturn after = AfterReturnLocked();
    m_lock.unlock();
    return Finish(after);
  }

  // With the lock held, after a sample came back.
  void ReturnedLocked() {
    if (m_lWaiting > 0) m_freed.notify_one();
    if (!m_bCommitted && m_lOutstanding == 0) FreeBuffers();
  }

  // With the lock held, after the commitment or the number of waiters changed.
  void UpdateStreamingLocked() {
    m_bStreaming = m_bCommitted && m_pControl == &m_inner && m_lWaiting == 0 && !m_bReleased;
  }

  // With the lock held.
  HRESULT AllocateBuffers() {
    // Buffers start on a cache line at least, whatever smaller alignment was asked for: the kernel copies
    // a file read into a misaligned destination at well under half the speed.
    const std::size_t align = std::max<std::size_t>(static_cast<std::size_t>(m_props.cbAlign), kCacheLine);
    const std::size_t span = static_cast<std::size_t>(m_props.cbPrefix) + static_cast<std::size_t>(m_props.cbBuffer);
    const std::size_t stride = (span + align - 1) / align * align;
    const std::size_t count = static_cast<std::size_t>(m_props.cBuffers);
    if (stride > (SIZE_MAX - align) / count) return E_OUTOFMEMORY;
    BYTE* block = new (std::nothrow) BYTE[stride * count + align - 1];
    if (block == nullptr) return E_OUTOFMEMORY;
    auto* samples = new (std::nothrow) CMemorySample[count];
    if (samples == nullptr) {
      delete[] block;
      return E_OUTOFMEMORY;
    }
    // Place the first data pointer on the alignment; the stride keeps the others on it.
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block) + static_cast<std::uintptr_t>(m_props.cbPrefix);
    const std::uintptr_t aligned = (first + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    BYTE* data = block + (aligned - reinterpret_cast<std::uintptr_t>(block));
    m_pFree = nullptr;
    for (std::size_t i = count; i-- > 0;) {
      samples[i].Attach(this, data + i * stride, m_props.cbBuffer);
      samples[i].m_pNextFree = m_pFree;
      m_pFree = &samples[i];
    }
    m_pBlock = block;
    m_pSamples = samples;
    m_bPropertiesChanged = false;
    return S_OK;
  }

  // With the lock held (or from the destructor), with every sample back.
  void FreeBuffers() {
    delete[] m_pSamples;
    delete[] m_pBlock;
    m_pSamples = nullptr;
    m_pBlock = nullptr;
    m_pFree = nullptr;
  }

  IUnknown* const m_pControl;  // the outer unknown when aggregated, else our own
  Inner m_inner;
  ULONG m_cRef = 1;  // the non-delegating unknown's references, under m_lock

  // Taken twice per sample (GetBuffer, ReleaseBuffer), nearly always free: no system call then.
  FutexLock m_lock;
  std::condition_variable_any m_freed;
  ALLOCATOR_PROPERTIES m_props{};
  bool m_bPropertiesChanged = false;
  bool m_bCommitted = false;
  // Committed, not aggregated and nobody waiting: GetBuffer and a sample's return take their short
  // paths, which need not wake anybody, free anything or reference an outer unknown.
  bool m_bStreaming = false;
  // Every reference was released while samples were out: the last of them to come back destroys it.
  bool m_bReleased = false;
  unsigned m_uDecommits = 0;
  LONG m_lOutstanding = 0;
  LONG m_lWaiting = 0;
  BYTE* m_pBlock = nullptr;
  CMemorySample* m_pSamples = nullptr;
  CMemorySample* m_pFree = nullptr;
};

// Here, where the allocator is complete, so that a sample's last release returns it without a call.
STDMETHODIMP_(ULONG) CMemorySample::Release() {
  // A holder that reads 1 is the only one (nobody else may AddRef the sample meanwhile), so the count
  // needs no read-modify-write; the acquire load sees what earlier holders did before they let go.
  if (m_cRef.load(std::memory_order_acquire) != 1) [[unlikely]] return ReleaseShared();
  m_cRef.store(0, std::memory_order_relaxed);
  // The allocator may free this sample before the call returns: nothing of it is touched after.
  return m_pAllocator->Return(this);
}

ULONG CMemorySample::ReleaseShared() {
  const ULONG remaining = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (remaining != 0) return remaining;
  return m_pAllocator->Return(this);
}

HRESULT CreateMemoryAllocator(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  auto* allocator = new (std::nothrow) CMemoryAllocator(outer);
  if (allocator == nullptr) return E_OUTOFMEMORY;
  IUnknown* inner = allocator->NonDelegatingUnknown();
  const HRESULT hr = inner->QueryInterface(riid, ppv);
  inner->Release();
  return hr;
}

}  // namespace quorvel::platform
