// An output pin that delivers media samples to an IMemInputPin.
//
// Allocator choice when a connection completes: the downstream pin's requirements are read
// (GetAllocatorRequirements, alignment at least 1), then the downstream pin's own allocator is tried
// (GetAllocator, DecideBufferSize, NotifyAllocator). If any of that fails, a memory allocator of our own
// (CLSID_MemoryAllocator) gets the same requirements in a fresh request, DecideBufferSize and
// NotifyAllocator; a failure there fails the connection. Active commits the allocator, Inactive
// decommits it, which also makes a blocked or later GetDeliveryBuffer fail.
#pragma once

#include "baseclasses/base_pin.h"
#include "platform/windows_api.h"

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                 LPCWSTR pName);
  ~CBaseOutputPin() override;

  // Gets the downstream IMemInputPin (VFW_E_NO_TRANSPORT without one).
  HRESULT CheckConnect(IPin* pPin) override;
  // Releases the allocator (decommitted first) and the IMemInputPin.
  HRESULT BreakConnect() override;
  // Chooses the allocator.
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
  // Fills pprop (which holds the downstream requirements) and sets it on pAlloc.
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) = 0;
  // Our own allocator: a new CLSID_MemoryAllocator.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

  // An empty sample from the allocator (VFW_E_NO_ALLOCATOR when unconnected).
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  // The downstream pin's Receive (VFW_E_NOT_CONNECTED when unconnected).
  virtual HRESULT Deliver(IMediaSample* pSample);
  // The downstream pin's EndOfStream, BeginFlush, EndFlush and NewSegment (VFW_E_NOT_CONNECTED when
  // unconnected). Safe on any thread: each holds a reference to the peer for the call.
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Commit and decommit of the allocator (VFW_E_NO_ALLOCATOR without one).
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Data flows out of an output pin only: these are refused with E_UNEXPECTED.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // with a reference, while connected
  IMemInputPin* m_pInputPin = nullptr;    // with a reference, while connected
};
