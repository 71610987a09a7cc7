// The sink's one input pin. It takes the MPEG and PCM audio types, offers our own memory allocator
// (platform/memory_allocator.h; or refuses to, or grants less than asked, as the sink's options say),
// paces or holds deliveries when asked to, and hands every call it receives to the sink's observers. Its
// references are the filter's.
#pragma once

#include "host/sink_observer.h"
#include "platform/windows_api.h"

namespace quorvel::host {

class CSinkFilter;

// IMemInputPin comes first: Receive, called for every sample, is then reached without a this-adjusting
// thunk.
class CSinkInputPin final : public IMemInputPin, public IPin {
 public:
  explicit CSinkInputPin(CSinkFilter* pFilter);
  ~CSinkInputPin();
  CSinkInputPin(const CSinkInputPin&) = delete;
  CSinkInputPin& operator=(const CSinkInputPin&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** ppPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* pId) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

 private:
  // Under the filter's m_mutex: the state's answer to a sample, counted.
  static HRESULT TakeSample(CSinkFilter& filter, HRESULT hrTime, REFERENCE_TIME rtStart, REFERENCE_TIME rtEnd,
                            LONG cbData);
  // Receive with observers to call, or a pace or hold to apply.
  HRESULT ReceiveObserved(IMediaSample* pSample);

  CSinkFilter* m_pFilter;
};

}  // namespace quorvel::host
