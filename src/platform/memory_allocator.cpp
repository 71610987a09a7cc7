#include "platform/memory_allocator.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "platform/memory_sample.h"

namespace quorvel::platform {
namespace {

constexpr std::size_t kCacheLine = 64;

bool IsPowerOfTwo(LONG value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

class CMemoryAllocator final : public IMemAllocator {
 public:
  explicit CMemoryAllocator(IUnknown* outer) : m_pControl(outer != nullptr ? outer : &m_inner), m_inner(this) {}
  ~CMemoryAllocator() {
    FreeBuffers();
    if (m_hSpareWake != nullptr) CloseHandle(m_hSpareWake);
  }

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

    Locked lock(m_lock);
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
    Locked lock(m_lock);
    *pProps = m_props;
    return S_OK;
  }

  STDMETHODIMP Commit() override {
    Locked lock(m_lock);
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
    Locked lock(m_lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    UpdateStreamingLocked();
    ++m_uDecommits;
    WakeAllLocked();
    if (m_lOutstanding == 0) FreeBuffers();
    return S_OK;
  }

  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/, REFERENCE_TIME* /*pEndTime*/,
                         DWORD dwFlags) override {
    if (ppBuffer == nullptr) return E_POINTER;
    AcquireSRWLockExclusive(&m_lock);
    CMemorySample* sample = m_pFree;
    if (!m_bStreaming || sample == nullptr) return GetBufferLocked(ppBuffer, dwFlags);
    m_pFree = sample->m_pNextFree;
    ++m_lOutstanding;
    // The caller's reference keeps the allocator alive through the unlock; the sample's own is taken after.
    ReleaseSRWLockExclusive(&m_lock);
    AddSampleReference();
    sample->Issue();
    *ppBuffer = sample;
    return S_OK;
  }

  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override {
    if (pBuffer == nullptr) return E_POINTER;
    Return(static_cast<CMemorySample*>(pBuffer));
    return S_OK;
  }

  // A sample's last reference went (the sample calls this directly, and ReleaseBuffer does); gives 0,
  // the sample's count. The sample's reference on the allocator is what keeps it alive up to here, so it
  // goes last, after the unlock: the allocator may be destroyed by that very release.
  ULONG Return(CMemorySample* sample) {
    sample->Recycle();  // outside the lock: this may release a COM object
    AcquireSRWLockExclusive(&m_lock);
    sample->m_pNextFree = m_pFree;
    m_pFree = sample;
    --m_lOutstanding;
    // Somebody to wake, or buffers to free once the last sample is back (which may free this sample).
    if (!m_bStreaming) ReturnedLocked();
    ReleaseSRWLockExclusive(&m_lock);
    ReleaseSampleReference();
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

  // The references of the non-delegating unknown. Each sample that is out holds one (on the outer
  // unknown when aggregated), taken when it is handed out and dropped as the very last step of its return,
  // so whichever release is last destroys the allocator and nothing touches it after that.
  ULONG AddReference() { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG ReleaseReference() {
    const ULONG remaining = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) delete this;
    return remaining;
  }

  void AddSampleReference() {
    if (m_pControl == &m_inner) {
      m_cRef.fetch_add(1, std::memory_order_relaxed);
    } else {
      m_pControl->AddRef();
    }
  }
  void ReleaseSampleReference() {
    if (m_pControl == &m_inner) {
      ReleaseReference();
    } else {
      m_pControl->Release();
    }
  }

  // A thread in GetBuffer that waits for a sample: queued under the lock, woken (and dequeued) by the
  // return or the decommit it waits for, through its own event. The record lives on the waiter's stack,
  // which it leaves only after it has taken the lock again, so a waker may touch it under the lock.
  struct Waiter {
    HANDLE hWake;
    Waiter* pNext;
  };

  // Holds m_lock for a scope.
  class Locked {
   public:
    explicit Locked(SRWLOCK& lock) : m_lock(lock) { AcquireSRWLockExclusive(&m_lock); }
    ~Locked() { ReleaseSRWLockExclusive(&m_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    SRWLOCK& m_lock;
  };

  // GetBuffer with the lock held, which this gives back: waits (unless told not to) until a sample is
  // free, failing when the allocator is or was meanwhile decommitted.
  HRESULT GetBufferLocked(IMediaSample** ppBuffer, DWORD dwFlags) {
    *ppBuffer = nullptr;
    CMemorySample* sample = nullptr;
    HANDLE hWake = nullptr;
    HRESULT hr = S_OK;
    const unsigned decommits = m_uDecommits;
    while (true) {
      // A decommit while this call waited fails it, even if a commit followed.
      if (!m_bCommitted || m_uDecommits != decommits) {
        hr = VFW_E_NOT_COMMITTED;
        break;
      }
      if (m_pFree != nullptr) {
        sample = m_pFree;
        m_pFree = sample->m_pNextFree;
        ++m_lOutstanding;
        break;
      }
      if ((dwFlags & AM_GBF_NOWAIT) != 0) {
        hr = VFW_E_TIMEOUT;
        break;
      }
      if (hWake == nullptr) hWake = TakeWakeEventLocked();
      if (hWake == nullptr) {
        hr = E_OUTOFMEMORY;
        break;
      }
      Waiter waiter{hWake, nullptr};
      *m_ppWaitersEnd = &waiter;
      m_ppWaitersEnd = &waiter.pNext;
      UpdateStreamingLocked();
      ReleaseSRWLockExclusive(&m_lock);
      WaitForSingleObject(hWake, INFINITE);
      AcquireSRWLockExclusive(&m_lock);  // the waker took the record off the queue
    }
    if (hWake != nullptr) GiveBackWakeEventLocked(hWake);
    ReleaseSRWLockExclusive(&m_lock);
    if (sample == nullptr) return hr;
    AddSampleReference();  // held by the sample until it comes back
    sample->Issue();
    *ppBuffer = sample;
    return S_OK;
  }

  // With the lock held: an auto-reset event for one wait, the spare one when there is one.
  HANDLE TakeWakeEventLocked() {
    HANDLE hWake = m_hSpareWake;
    m_hSpareWake = nullptr;
    return hWake != nullptr ? hWake : CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  void GiveBackWakeEventLocked(HANDLE hWake) {
    if (m_hSpareWake == nullptr) {
      m_hSpareWake = hWake;
    } else {
      CloseHandle(hWake);
    }
  }

  // With the lock held: wakes the longest waiting thread / every waiting thread.
  void WakeFirstLocked() {
    Waiter* waiter = m_pWaiters;
    if (waiter == nullptr) return;
    m_pWaiters = waiter->pNext;
    if (m_pWaiters == nullptr) m_ppWaitersEnd = &m_pWaiters;
    UpdateStreamingLocked();
    SetEvent(waiter->hWake);
  }
  void WakeAllLocked() {
    while (m_pWaiters != nullptr) WakeFirstLocked();
  }

  // With the lock held, after a sample came back.
  void ReturnedLocked() {
    WakeFirstLocked();
    if (!m_bCommitted && m_lOutstanding == 0) FreeBuffers();
  }

  // With the lock held, after the commitment or the number of waiters changed.
  void UpdateStreamingLocked() {
    m_bStreaming = m_bCommitted && m_pWaiters == nullptr;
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
  std::atomic<ULONG> m_cRef{1};  // the non-delegating unknown's references, one per sample out among them

  // Taken twice per sample (GetBuffer, a sample's return), nearly always free: no system call then.
  SRWLOCK m_lock = SRWLOCK_INIT;
  ALLOCATOR_PROPERTIES m_props{};
  bool m_bPropertiesChanged = false;
  bool m_bCommitted = false;
  // Committed and nobody waiting: GetBuffer and a sample's return take their short paths, which need not
  // wake anybody or free anything.
  bool m_bStreaming = false;
  unsigned m_uDecommits = 0;
  LONG m_lOutstanding = 0;
  Waiter* m_pWaiters = nullptr;  // the queue of waiting threads, longest waiting first
  Waiter** m_ppWaitersEnd = &m_pWaiters;
  HANDLE m_hSpareWake = nullptr;  // a waiter's event kept for the next wait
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
