// A source filter: a CBaseFilter whose pins are CSourceStream output pins kept in a grown-by-one array.
//
// The array m_paStreams holds m_iPins pins. It is always allocated with new (std::nothrow)
// CSourceStream*[n] and freed with delete[]; a derived filter may put an array of its own there before
// the first AddPin (AddPin replaces it). Pins add themselves when constructed (CSourceStream's
// constructor) and take themselves off when destroyed; the destructor deletes every pin still in the
// list, the last first. The state lock m_cStateLock is also the filter's lock.
#pragma once

#include "baseclasses/base_filter.h"
#include "baseclasses/crit_sec.h"
#include "platform/windows_api.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCWSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(LPCWSTR pName, LPUNKNOWN lpunk, CLSID clsid);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  CCritSec* pStateLock() { return &m_cStateLock; }

  // Appends a pin (under the state lock); E_OUTOFMEMORY leaves the list as it was.
  HRESULT AddPin(CSourceStream* pStream);
  // Takes a pin off the list (under the state lock); S_FALSE when it isn't there.
  HRESULT RemovePin(CSourceStream* pStream);

  // A pin's identifier is its 1-based index in decimal ("1" for the first); VFW_E_NOT_FOUND for any
  // other text.
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  // The 0-based index of the pin, or -1.
  int FindPinNumber(IPin* iPin);

 protected:
  int m_iPins = 0;
  CSourceStream** m_paStreams = nullptr;
  CCritSec m_cStateLock;
};
