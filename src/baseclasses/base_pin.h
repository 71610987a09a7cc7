// IPin and IQualityControl for a pin of a CBaseFilter, with the connection logic.
//
// A pin has no reference count of its own: its interfaces count their references on the filter, so a
// pin lives exactly as long as its filter holds it.
//
// Connecting (Connect, on the pin that starts the connection): a fully specified type from the caller
// is tried alone; otherwise the connected pin's own enumerated types are tried first, then this pin's
// (each filtered by the caller's partial type, if any). Each attempt asks CheckConnect, then
// CheckMediaType, and only when that returns S_OK stores the type with SetMediaType and offers it to the
// other pin's ReceiveConnection; CompleteConnect finishes the connection. A type this pin refuses (S_FALSE,
// E_FAIL, E_INVALIDARG) is reported as VFW_E_TYPE_NOT_ACCEPTED; when several types fail, the most
// specific failure is reported (any error other than a type refusal, else VFW_E_TYPE_NOT_ACCEPTED, else
// VFW_E_NO_ACCEPTABLE_TYPES when there was no type to try). A failed attempt undoes everything it set
// up (BreakConnect), and leaves the pin without a current type.
//
// All connection methods run under the filter's lock (m_pLock); the derived class's CheckMediaType,
// SetMediaType, GetMediaType and CompleteConnect are called with it held.
#pragma once

#include <atomic>

#include "baseclasses/crit_sec.h"
#include "baseclasses/media_type.h"
#include "baseclasses/unknown.h"
#include "platform/windows_api.h"

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  // pLock is the filter's state lock; pName is copied (E_OUTOFMEMORY through phr when it can't be).
  CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

  // IPin, IQualityControl, IUnknown.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Counted on the filter.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  // S_FALSE when not connected; VFW_E_NOT_STOPPED while the filter is active.
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  // The pin's name (a CoTaskMemAlloc'd copy).
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  // CheckMediaType's result, S_FALSE where it fails.
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override = 0;
  STDMETHODIMP EndFlush() override = 0;
  // Records the segment (m_tStart, m_tStop, m_dRate); on a streaming thread, without a lock.
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl: a message goes to the quality sink when one is set, else E_NOTIMPL.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  // Stores the sink without a reference.
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  // The pin's own type-related operations.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // Stores the type as m_mt; E_OUTOFMEMORY when its format block can't be copied.
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // Refuses a pin of the same direction (VFW_E_INVALID_DIRECTION).
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // The type at iPosition (0-based): S_OK, VFW_S_NO_MORE_ITEMS past the end, E_INVALIDARG below 0.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  // Changes whenever the types the pin offers change, so that type enumerators notice.
  virtual LONG GetMediaTypeVersion();

  // The filter's state changes, called under the filter's lock.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  BOOL IsConnected() const { return m_Connected != nullptr; }
  // The connected pin without a reference added, or null. For the filter's own threads (under the
  // state lock, or the worker while it exists); any other thread uses ConnectedPeer.
  IPin* GetConnected() const { return m_Connected; }
  // The connected pin with a reference added, or null; safe on any thread, also while another one
  // disconnects (the reference keeps the peer alive for the caller).
  IPin* ConnectedPeer();
  BOOL IsStopped();
  LPWSTR Name() const { return m_pName; }
  CMediaType& CurrentMediaType() { return m_mt; }
  CBaseFilter* GetFilter() const { return m_pFilter; }

 protected:
  HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  // Releases the connection (BreakConnect first); S_FALSE when there was none.
  HRESULT DisconnectInternal();
  void IncrementTypeVersion();
  // Every change of m_Connected goes through here (under m_pLock as well), so that ConnectedPeer sees
  // it whole. References are the caller's business.
  void SetConnectedPin(IPin* pPin);

  WCHAR* m_pName = nullptr;
  IPin* m_Connected = nullptr;  // with a reference
  CCritSec m_PeerLock;          // guards m_Connected for ConnectedPeer
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  CMediaType m_mt;  // the type of the current connection
  CBaseFilter* m_pFilter;
  // No reference. Quality messages may arrive on a streaming thread, which must not take the filter's
  // lock, hence atomic.
  std::atomic<IQualityControl*> m_pQSink{nullptr};
  LONG m_TypeVersion = 1;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFF;
  double m_dRate = 1.0;
};
