/*
 * Implements a scripted source, a recording sink and an event-collecting graph with which tests
 * can drive the streaming base classes. The source's worker gets a buffer, fills it in FillBuffer
 * and delivers it to the sink's Receive, which copies the contents and may keep the sample. Both
 * ends write to a Trace, which is locked because the worker and the test thread use it together.
 * Tests set the public configuration fields first, then wait on the trace before they read the
 * observations. Allocators are agreed through GetAllocator, DecideBufferSize and NotifyAllocator,
 * and each step can be made to refuse.
 */
#include "graph_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/capped_allocator.h"

namespace bc_test {

namespace {

// As a static object it joins the apartment before the tests start and leaves it at program exit.
ComEnvironment g_com;

// Gives lowercase digits without prefix or padding, so subtype tag 0x55 is traced as "check:55" or
// "set:55".
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// Only the first field varies, so Data1 of the result gives the tag back. The trace entries rely
// on this.
GUID SubtypeOf(WORD tag) {
  return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

CMediaType AudioType(const GUID& subtype, ULONG bytes, BYTE fill) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // With zero bytes the type keeps its format type but has no block at all. The fill is a pattern
  // for comparing copies and not a meaningful wave format.
  if (bytes != 0) {
    BYTE* block = mt.AllocFormatBuffer(bytes);
    std::memset(block, fill, bytes);
  }
  return mt;
}

// The lock is released before the notification, so a woken waiter can take the mutex at once.
void Trace::Add(std::string event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

std::vector<std::string> Trace::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

size_t Trace::Count(const std::string& event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
}

void Trace::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

// The whole list is counted again at each wake-up, so events recorded before the call count too.
// After a Clear the count starts from nothing. The result is false if the time runs out first.
bool Trace::WaitFor(const std::string& event, size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), event)) >= count;
  });
}

// Knows only IUnknown. Every call is counted, including those that fail.
STDMETHODIMP CountingUnknown::QueryInterface(REFIID riid, void** ppv) {
  ++queries;
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *ppv = this;
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// --- source ---------------------------------------------------------------------------------------

TestStream::TestStream(HRESULT* phr, TestSource* pFilter, LPCWSTR name)
    : CSourceStream(L"test stream", phr, pFilter, name), offered(AudioType(SubtypeOf(0x55), 30, 7)) {}

HRESULT TestStream::GetMediaType(CMediaType* pmt) {
  if (IsEqualGUID(offered.majortype, GUID_NULL)) return E_FAIL;
  return pmt->Set(offered);
}

// The entry is written before the decision, so refused types also appear in the trace. The
// accept_any flag overrides both configured results.
HRESULT TestStream::CheckMediaType(const CMediaType* pmt) {
  trace.Add("check:" + Hex(pmt->subtype.Data1));
  if (accept_any) return S_OK;
  return *pmt == offered ? check_result : other_check_result;
}

HRESULT TestStream::SetMediaType(const CMediaType* pmt) {
  trace.Add("set:" + Hex(pmt->subtype.Data1));
  return CSourceStream::SetMediaType(pmt);
}

// The incoming properties are saved first because the next step overwrites them with the scripted
// request. Only the granted buffer size is judged: 512 bytes granted against a request for 1024
// fails, whereas a smaller buffer count would pass.
HRESULT TestStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
  requests_seen.push_back(*pprop);
  allocators_seen.push_back(pAlloc);
  *pprop = request;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pprop, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < request.cbBuffer ? E_FAIL : S_OK;
}

HRESULT TestStream::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStart,
                                      REFERENCE_TIME* pEnd, DWORD dwFlags) {
  ++buffer_requests;
  const HRESULT hr = CSourceStream::GetDeliveryBuffer(ppSample, pStart, pEnd, dwFlags);
  if (FAILED(hr)) ++buffer_failures;
  return hr;
}

HRESULT TestStream::Deliver(IMediaSample* pSample) {
  const HRESULT hr = CSourceStream::Deliver(pSample);
  // Anything other than S_OK counts as refused, so the S_FALSE of a flushing sink appears as
  // "refused:1".
  if (hr != S_OK) trace.Add("refused:" + Hex(static_cast<DWORD>(hr)));
  return hr;
}

// The pass number advances on every call, even when the script returns something other than S_OK,
// and "fill" is traced in that case too. Pass 3 fills the sample with bytes of value 3 and stamps
// it 30 to 40. Only pass 0 is marked as a discontinuity. The byte value wraps, so pass 256 writes
// zeros again.
HRESULT TestStream::FillBuffer(IMediaSample* pSample) {
  const int pass = pass_++;
  const HRESULT hr = fill_script ? fill_script(pass) : S_FALSE;
  trace.Add("fill");
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  const LONG size = pSample->GetSize();
  std::memset(data, static_cast<BYTE>(pass), static_cast<size_t>(size));
  pSample->SetActualDataLength(size);
  REFERENCE_TIME start = pass * 10;
  REFERENCE_TIME end = start + 10;
  pSample->SetTime(&start, &end);
  pSample->SetDiscontinuity(pass == 0 ? TRUE : FALSE);
  return S_OK;
}

HRESULT TestStream::OnThreadCreate() {
  const HRESULT probe = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // A successful join, even one that only adds to an existing membership, must be balanced or the
  // probe would change the worker's apartment.
  if (SUCCEEDED(probe)) CoUninitialize();
  apartment_probe = probe;
  trace.Add("create");
  // Each new worker counts from 0 again, so a restarted stream repeats its script, times and
  // discontinuity mark.
  pass_ = 0;
  return create_result;
}

HRESULT TestStream::OnThreadDestroy() {
  trace.Add("destroy");
  return S_OK;
}

HRESULT TestStream::OnThreadStartPlay() {
  trace.Add("startplay");
  return S_OK;
}

// The flush comes first because it makes the sink give back hoarded samples. A worker waiting for
// a free buffer can then go on and obey Stop. The flush ends only after the worker has stopped, so
// no old sample slips in behind it, and before Run, because a flushing sink would refuse the new
// samples.
void TestStream::RestartWorker() {
  if (!ThreadExists()) return;
  DeliverBeginFlush();
  Stop();
  DeliverEndFlush();
  Run();
}

TestSource::TestSource(LPUNKNOWN pUnk) : CSource(L"test source", pUnk, kSourceClsid) {}

// The returned pointer need not be kept, since the pins are reachable through Stream(n). Names
// restart at "Out1" on every call, and a count of 0 returns null.
TestStream* TestSource::AddStreams(int count) {
  TestStream* first = nullptr;
  for (int i = 0; i < count; ++i) {
    const std::wstring name = L"Out" + std::to_wstring(i + 1);
    HRESULT hr = S_OK;
    auto* stream = new (std::nothrow) TestStream(&hr, this, name.c_str());
    if (first == nullptr) first = stream;
  }
  return first;
}

// --- sink -----------------------------------------------------------------------------------------

TestSink::TestSink() : CBaseFilter(L"test sink", nullptr, &m_Lock, kSinkClsid) {
  HRESULT hr = S_OK;
  m_pPin = new (std::nothrow) TestInputPin(this, &hr);
  // If this fails the pointer stays null, and GetAllocator then answers VFW_E_NO_ALLOCATOR.
  CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                   reinterpret_cast<void**>(&own_allocator_));
}

// Hoarded samples go back first, while the sink still holds its references to the allocators they
// came from.
TestSink::~TestSink() {
  ReleaseHoard();
  delete m_pPin;
  if (notified_ != nullptr) notified_->Release();
  if (own_allocator_ != nullptr) own_allocator_->Release();
}

// The pin uses the filter's own lock, so connection changes and filter state changes exclude each
// other.
TestInputPin::TestInputPin(TestSink* pFilter, HRESULT* phr)
    : CBasePin(L"test input", pFilter, &pFilter->m_Lock, phr, L"In", PINDIR_INPUT), m_pSink(pFilter) {}

TestInputPin::~TestInputPin() = default;

STDMETHODIMP TestInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TestInputPin::CheckMediaType(const CMediaType* pmt) { return m_pSink->accept(*pmt); }

// With two offered types, positions 0 and 1 are valid and 2 ends the list.
HRESULT TestInputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition >= static_cast<int>(m_pSink->offered_types.size())) return VFW_S_NO_MORE_ITEMS;
  return pmt->Set(m_pSink->offered_types[static_cast<size_t>(iPosition)]);
}

STDMETHODIMP TestInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  // Traced before the base class decides, so refused connection attempts are recorded as well.
  m_pSink->trace.Add("receive-connection");
  return CBasePin::ReceiveConnection(pConnector, pmt);
}

STDMETHODIMP TestInputPin::Disconnect() {
  m_pSink->trace.Add("disconnect");
  return CBasePin::Disconnect();
}

STDMETHODIMP TestInputPin::EndOfStream() {
  m_pSink->trace.Add("eos");
  return S_OK;
}

void TestSink::ReleaseHoard() {
  std::vector<IMediaSample*> held;
  {
    std::lock_guard<std::mutex> lock(samples_mutex);
    // The list is swapped out under the lock and released outside it, so returning buffers to the
    // allocator never happens while Receive waits for this mutex.
    held.swap(hoarded);
  }
  for (IMediaSample* sample : held) sample->Release();
}

STDMETHODIMP TestInputPin::BeginFlush() {
  // The flag is raised before the hoard is released. The freed buffers can wake the source at
  // once, and its next sample must already meet the refusal in Receive.
  m_pSink->flushing = true;
  m_pSink->ReleaseHoard();
  m_pSink->trace.Add("begin-flush");
  return S_OK;
}

STDMETHODIMP TestInputPin::EndFlush() {
  m_pSink->flushing = false;
  m_pSink->trace.Add("end-flush");
  return S_OK;
}

STDMETHODIMP TestInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  {
    std::lock_guard<std::mutex> lock(m_pSink->samples_mutex);
    m_pSink->segment_start = tStart;
    m_pSink->segment_stop = tStop;
    m_pSink->segment_rate = dRate;
  }
  // Traced after the values are stored, so a test that waits for "segment" can read them.
  m_pSink->trace.Add("segment");
  return S_OK;
}

// On success the caller owns one reference. The capped offer wraps the sink's allocator in a new
// object on every call, so NotifyAllocator lists it as "other" and not as "own".
STDMETHODIMP TestInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  *ppAllocator = nullptr;
  switch (m_pSink->offer) {
    case TestSink::AllocatorOffer::kNone:
      return VFW_E_NO_ALLOCATOR;
    case TestSink::AllocatorOffer::kCapped:
      if (m_pSink->own_allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
      *ppAllocator = quorvel::host::CCappedAllocator::Create(m_pSink->own_allocator_, m_pSink->cap_bytes);
      return *ppAllocator != nullptr ? S_OK : E_OUTOFMEMORY;
    case TestSink::AllocatorOffer::kOwn:
      break;
  }
  if (m_pSink->own_allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
  *ppAllocator = m_pSink->own_allocator_;
  (*ppAllocator)->AddRef();
  return S_OK;
}

STDMETHODIMP TestInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL) {
  if (pAllocator == nullptr) return E_POINTER;
  const auto& refused = m_pSink->notify_refused;
  // Refusals match by pointer identity. They leave both the record and the previously accepted
  // allocator untouched.
  if (m_pSink->refuse_all_notify ||
      std::find(refused.begin(), refused.end(), pAllocator) != refused.end()) {
    return E_FAIL;
  }
  m_pSink->allocators_notified.push_back(pAllocator == m_pSink->own_allocator_ ? "own" : "other");
  // The new reference is taken before the old one is dropped, because the same allocator may be
  // announced twice.
  pAllocator->AddRef();
  if (m_pSink->notified_ != nullptr) m_pSink->notified_->Release();
  m_pSink->notified_ = pAllocator;
  return S_OK;
}

STDMETHODIMP TestInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  // The properties are filled in even when the configured result is a failure.
  if (pProps == nullptr) return E_POINTER;
  *pProps = m_pSink->requirements;
  return m_pSink->requirements_result;
}

// Samples that arrive during a flush are neither counted nor recorded. Otherwise the configured
// result is returned only after recording, so a sample the sink refuses still appears in the list.
STDMETHODIMP TestInputPin::Receive(IMediaSample* pSample) {
  if (m_pSink->flushing) return S_FALSE;
  ++m_pSink->received;
  if (m_pSink->hoard) {
    // The extra reference keeps the buffer from returning to its allocator, so a long hoard leaves
    // the source waiting for a free one.
    pSample->AddRef();
    std::lock_guard<std::mutex> lock(m_pSink->samples_mutex);
    m_pSink->hoarded.push_back(pSample);
  }
  if (!m_pSink->record) return m_pSink->receive_result;
  ReceivedSample received;
  received.has_time = pSample->GetTime(&received.start, &received.end) == S_OK;
  received.discontinuity = pSample->IsDiscontinuity() == S_OK;
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  // The bytes are copied because the buffer may be refilled once the sample is released. Only the
  // valid data length is taken, not the whole buffer.
  received.bytes.assign(data, data + pSample->GetActualDataLength());
  {
    std::lock_guard<std::mutex> lock(m_pSink->samples_mutex);
    m_pSink->samples.push_back(std::move(received));
  }
  m_pSink->trace.Add("sample");
  return m_pSink->receive_result;
}

// Stops at the first sample that is not accepted and returns its code. If the third of four is
// refused, the processed count is 2.
STDMETHODIMP TestInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nProcessed) {
  if (nProcessed == nullptr) return E_POINTER;
  *nProcessed = 0;
  for (LONG i = 0; i < nSamples; ++i) {
    const HRESULT hr = Receive(pSamples[i]);
    if (hr != S_OK) return hr;
    ++*nProcessed;
  }
  return S_OK;
}

STDMETHODIMP TestInputPin::ReceiveCanBlock() { return S_FALSE; }

// --- graph ----------------------------------------------------------------------------------------

STDMETHODIMP EventGraph::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // IUnknown is inherited through both interfaces, so one path is fixed to give the object a
  // single identity.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph)) {
    *ppv = static_cast<IFilterGraph*>(this);
  } else if (IsEqualIID(riid, IID_IMediaEventSink)) {
    *ppv = static_cast<IMediaEventSink*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP EventGraph::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
  // Events can come from a worker thread as well as from the test.
  std::lock_guard<std::mutex> lock(mutex);
  events.push_back({code, p1, p2});
  return S_OK;
}

ComEnvironment::ComEnvironment() : hr_(CAMThread::CoInitializeHelper()) {}

ComEnvironment::~ComEnvironment() {
  // A join that failed must not be undone. S_FALSE counts as success and also needs its matching
  // call.
  if (SUCCEEDED(hr_)) CoUninitialize();
}

}  // namespace bc_test
