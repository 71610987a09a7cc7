#include "windows/capture_sink.h"

#include <cstring>
#include <new>

#include "host/com_enumerators.h"
#include "host/media_types.h"

namespace quorvel::wintest {
namespace {

const wchar_t kPinName[] = L"Input";
const wchar_t kPinId[] = L"In";

}  // namespace

// The pin lives as long as its filter and shares the filter's reference count.
class CaptureSink::Pin final : public IPin, public IMemInputPin {
 public:
  explicit Pin(CaptureSink* owner) : m_owner(owner) { std::memset(&m_type, 0, sizeof m_type); }
  ~Pin() {
    if (m_connector) m_connector->Release();
    if (m_allocator) m_allocator->Release();
    host::FreeMediaTypeContents(&m_type);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *ppv = static_cast<IPin*>(this);
    } else if (riid == IID_IMemInputPin) {
      *ppv = static_cast<IMemInputPin*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }

  // IPin
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override {
    if (!pConnector || !pmt) return E_POINTER;
    std::lock_guard guard(m_owner->m_lock);
    if (m_connector) return VFW_E_ALREADY_CONNECTED;
    if (m_owner->m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    PIN_DIRECTION dir;
    if (FAILED(pConnector->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (!m_owner->m_accept(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (FAILED(host::CopyMediaTypeTo(&m_type, pmt))) {
      host::FreeMediaTypeContents(&m_type);
      return E_OUTOFMEMORY;
    }
    m_connector = pConnector;
    m_connector->AddRef();
    return S_OK;
  }
  STDMETHODIMP Disconnect() override {
    std::lock_guard guard(m_owner->m_lock);
    if (!m_connector) return S_FALSE;
    if (m_owner->m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    m_connector->Release();
    m_connector = nullptr;
    if (m_allocator) m_allocator->Release();
    m_allocator = nullptr;
    host::FreeMediaTypeContents(&m_type);
    std::memset(&m_type, 0, sizeof m_type);
    return S_OK;
  }
  STDMETHODIMP ConnectedTo(IPin** pPin) override {
    if (!pPin) return E_POINTER;
    std::lock_guard guard(m_owner->m_lock);
    *pPin = m_connector;
    if (!m_connector) return VFW_E_NOT_CONNECTED;
    m_connector->AddRef();
    return S_OK;
  }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    std::lock_guard guard(m_owner->m_lock);
    if (!m_connector) {
      std::memset(pmt, 0, sizeof *pmt);
      return VFW_E_NOT_CONNECTED;
    }
    return host::CopyMediaTypeTo(pmt, &m_type);
  }
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = static_cast<IBaseFilter*>(m_owner);
    pInfo->pFilter->AddRef();
    pInfo->dir = PINDIR_INPUT;
    std::memcpy(pInfo->achName, kPinName, sizeof kPinName);
    return S_OK;
  }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override {
    if (!pPinDir) return E_POINTER;
    *pPinDir = PINDIR_INPUT;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR* Id) override {
    if (!Id) return E_POINTER;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinId));
    if (!*Id) return E_OUTOFMEMORY;
    std::memcpy(*Id, kPinId, sizeof kPinId);
    return S_OK;
  }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    return m_owner->m_accept(*pmt) ? S_OK : S_FALSE;
  }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = host::CMediaTypeEnumerator::Create(nullptr, 0);  // no types of its own to propose
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override {
    bool notify = false;
    {
      std::lock_guard guard(m_owner->m_lock);
      if (m_flushing) return S_OK;
      ++m_owner->m_record.end_of_streams;
      if (m_owner->m_state == State_Running) {
        notify = true;
      } else {
        m_owner->m_completePending = true;
      }
    }
    m_owner->m_changed.notify_all();
    if (notify) m_owner->NotifyComplete();
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override {
    {
      std::lock_guard guard(m_owner->m_lock);
      m_flushing = true;
      ++m_owner->m_record.begin_flushes;
      m_owner->m_completePending = false;
      m_owner->m_holdAt = 0;
    }
    m_owner->m_changed.notify_all();
    return S_OK;
  }
  STDMETHODIMP EndFlush() override {
    std::lock_guard guard(m_owner->m_lock);
    m_flushing = false;
    ++m_owner->m_record.end_flushes;
    return S_OK;
  }
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    std::lock_guard guard(m_owner->m_lock);
    m_owner->m_record.segments.push_back({tStart, tStop, dRate, m_owner->m_record.samples.size()});
    return S_OK;
  }

  // IMemInputPin: no allocator of our own, so that the upstream pin brings one.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL) override {
    if (!pAllocator) return E_POINTER;
    std::lock_guard guard(m_owner->m_lock);
    pAllocator->AddRef();
    if (m_allocator) m_allocator->Release();
    m_allocator = pAllocator;
    return S_OK;
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* pSample) override {
    if (!pSample) return E_POINTER;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data))) return E_FAIL;
    const long length = pSample->GetActualDataLength();
    ReceivedSample s;
    s.length = length > 0 ? static_cast<std::size_t>(length) : 0;
    s.has_time = SUCCEEDED(pSample->GetTime(&s.start, &s.end));
    s.discontinuity = pSample->IsDiscontinuity() == S_OK;
    {
      std::unique_lock guard(m_owner->m_lock);
      if (m_owner->m_holdAt != 0 && m_owner->m_record.samples.size() >= m_owner->m_holdAt) {
        m_owner->m_changed.notify_all();
        m_owner->m_changed.wait(guard, [&] { return m_flushing || m_owner->m_holdAt == 0; });
      }
      if (m_flushing) return S_FALSE;
      if (m_owner->m_state == State_Stopped) return VFW_E_WRONG_STATE;
      CaptureRecord& r = m_owner->m_record;
      s.offset = r.bytes.size();
      r.bytes.insert(r.bytes.end(), data, data + s.length);
      r.samples.push_back(s);
    }
    m_owner->m_changed.notify_all();
    return S_OK;
  }
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) override {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    *nSamplesProcessed = 0;
    for (long i = 0; i < nSamples; ++i) {
      HRESULT hr = Receive(pSamples[i]);
      if (hr != S_OK) return hr;
      ++*nSamplesProcessed;
    }
    return S_OK;
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

  IPin* Connector() const { return m_connector; }  // under the owner's lock
  bool CopyConnectedType(AM_MEDIA_TYPE* out) const {
    return m_connector && SUCCEEDED(host::CopyMediaTypeTo(out, &m_type));
  }

 private:
  CaptureSink* m_owner;
  IPin* m_connector = nullptr;
  IMemAllocator* m_allocator = nullptr;
  AM_MEDIA_TYPE m_type;
  bool m_flushing = false;
};

CaptureSink* CaptureSink::Create(Acceptor accept) {
  auto* sink = new (std::nothrow) CaptureSink(std::move(accept));
  if (sink && !sink->m_pin) {
    delete sink;
    return nullptr;
  }
  return sink;
}

CaptureSink::CaptureSink(Acceptor accept) : m_accept(std::move(accept)), m_pin(new (std::nothrow) Pin(this)) {}

CaptureSink::~CaptureSink() {
  delete m_pin;
  if (m_clock) m_clock->Release();
}

IPin* CaptureSink::InputPin() { return m_pin; }

bool CaptureSink::ConnectedType(AM_MEDIA_TYPE* out_copy) {
  std::lock_guard guard(m_lock);
  return m_pin->CopyConnectedType(out_copy);
}

CaptureRecord CaptureSink::Snapshot() {
  std::lock_guard guard(m_lock);
  return m_record;
}

void CaptureSink::Clear() {
  std::lock_guard guard(m_lock);
  m_record = CaptureRecord{};
}

void CaptureSink::HoldUntilFlush(std::size_t count) {
  std::lock_guard guard(m_lock);
  m_holdAt = count;
}

bool CaptureSink::WaitForEndOfStream(int count, std::chrono::milliseconds timeout) {
  std::unique_lock guard(m_lock);
  return m_changed.wait_for(guard, timeout, [&] { return m_record.end_of_streams >= count; });
}

bool CaptureSink::WaitForSamples(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock guard(m_lock);
  return m_changed.wait_for(guard, timeout, [&] { return m_record.samples.size() >= count; });
}

IMediaSeeking* CaptureSink::UpstreamSeeking() {
  IPin* connector = nullptr;
  {
    std::lock_guard guard(m_lock);
    connector = m_pin->Connector();
    if (connector) connector->AddRef();
  }
  if (!connector) return nullptr;
  IMediaSeeking* seeking = nullptr;
  if (FAILED(connector->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) seeking = nullptr;
  connector->Release();
  return seeking;
}

void CaptureSink::NotifyComplete() {
  IFilterGraph* graph;
  {
    std::lock_guard guard(m_lock);
    graph = m_graph;
  }
  if (!graph) return;
  IMediaEventSink* events = nullptr;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&events)))) {
    events->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    events->Release();
  }
}

STDMETHODIMP CaptureSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
    *ppv = static_cast<IBaseFilter*>(this);
  } else if (riid == IID_IMediaSeeking) {
    *ppv = static_cast<IMediaSeeking*>(this);
  } else if (riid == IID_IAMFilterMiscFlags) {
    *ppv = static_cast<IAMFilterMiscFlags*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CaptureSink::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CaptureSink::Release() {
  ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CaptureSink::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = GUID_NULL;
  return S_OK;
}

STDMETHODIMP CaptureSink::Stop() {
  {
    std::lock_guard guard(m_lock);
    m_state = State_Stopped;
    m_completePending = false;
    m_holdAt = 0;
  }
  m_changed.notify_all();
  return S_OK;
}

STDMETHODIMP CaptureSink::Pause() {
  std::lock_guard guard(m_lock);
  m_state = State_Paused;
  return S_OK;
}

STDMETHODIMP CaptureSink::Run(REFERENCE_TIME) {
  bool notify;
  {
    std::lock_guard guard(m_lock);
    m_state = State_Running;
    notify = m_completePending;
    m_completePending = false;
  }
  if (notify) NotifyComplete();
  return S_OK;
}

STDMETHODIMP CaptureSink::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  std::lock_guard guard(m_lock);
  *State = m_state;
  return S_OK;
}

STDMETHODIMP CaptureSink::SetSyncSource(IReferenceClock* pClock) {
  std::lock_guard guard(m_lock);
  if (pClock) pClock->AddRef();
  if (m_clock) m_clock->Release();
  m_clock = pClock;
  return S_OK;
}

STDMETHODIMP CaptureSink::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  std::lock_guard guard(m_lock);
  *pClock = m_clock;
  if (m_clock) m_clock->AddRef();
  return S_OK;
}

STDMETHODIMP CaptureSink::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  IPin* pin = m_pin;
  *ppEnum = host::CInterfaceEnumerator<IEnumPins, IPin>::Create(&pin, 1, IID_IEnumPins);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CaptureSink::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!Id || !ppPin) return E_POINTER;
  if (std::wcscmp(Id, kPinId) != 0) {
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  *ppPin = m_pin;
  m_pin->AddRef();
  return S_OK;
}

STDMETHODIMP CaptureSink::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard guard(m_lock);
  std::memset(pInfo->achName, 0, sizeof pInfo->achName);
  m_name.copy(pInfo->achName, MAX_FILTER_NAME - 1);
  pInfo->pGraph = m_graph;
  if (m_graph) m_graph->AddRef();
  return S_OK;
}

STDMETHODIMP CaptureSink::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  std::lock_guard guard(m_lock);
  m_graph = pGraph;
  m_name = pName ? pName : L"";
  return S_OK;
}

STDMETHODIMP CaptureSink::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

STDMETHODIMP_(ULONG) CaptureSink::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

// Each seeking call goes to the connected upstream pin, as a renderer does.
STDMETHODIMP CaptureSink::GetCapabilities(DWORD* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->GetCapabilities(p); });
}
STDMETHODIMP CaptureSink::CheckCapabilities(DWORD* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->CheckCapabilities(p); });
}
STDMETHODIMP CaptureSink::IsFormatSupported(const GUID* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->IsFormatSupported(p); });
}
STDMETHODIMP CaptureSink::QueryPreferredFormat(GUID* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->QueryPreferredFormat(p); });
}
STDMETHODIMP CaptureSink::GetTimeFormat(GUID* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->GetTimeFormat(p); });
}
STDMETHODIMP CaptureSink::IsUsingTimeFormat(const GUID* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(p); });
}
STDMETHODIMP CaptureSink::SetTimeFormat(const GUID* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->SetTimeFormat(p); });
}
STDMETHODIMP CaptureSink::GetDuration(LONGLONG* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->GetDuration(p); });
}
STDMETHODIMP CaptureSink::GetStopPosition(LONGLONG* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
}
STDMETHODIMP CaptureSink::GetCurrentPosition(LONGLONG* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->GetCurrentPosition(p); });
}
STDMETHODIMP CaptureSink::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                            const GUID* pSourceFormat) {
  return PassSeeking(
      [&](IMediaSeeking* s) { return s->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat); });
}
STDMETHODIMP CaptureSink::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  return PassSeeking([&](IMediaSeeking* s) { return s->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags); });
}
STDMETHODIMP CaptureSink::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return PassSeeking([&](IMediaSeeking* s) { return s->GetPositions(pCurrent, pStop); });
}
STDMETHODIMP CaptureSink::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return PassSeeking([&](IMediaSeeking* s) { return s->GetAvailable(pEarliest, pLatest); });
}
STDMETHODIMP CaptureSink::SetRate(double dRate) {
  return PassSeeking([&](IMediaSeeking* s) { return s->SetRate(dRate); });
}
STDMETHODIMP CaptureSink::GetRate(double* pdRate) {
  return PassSeeking([&](IMediaSeeking* s) { return s->GetRate(pdRate); });
}
STDMETHODIMP CaptureSink::GetPreroll(LONGLONG* p) {
  return PassSeeking([&](IMediaSeeking* s) { return s->GetPreroll(p); });
}

}  // namespace quorvel::wintest
