// The MPEG audio source filter: a source filter with one output pin that streams one MPEG audio file
// (or raw PCM in a format the host gives) from the file named in IFileSourceFilter::Load.
#pragma once

#include <atomic>

#include "baseclasses/media_type.h"
#include "baseclasses/source_base.h"
#include "filter/mpeg_source_control.h"
#include "platform/windows_api.h"
#include "reader/mpeg_audio_reader.h"

class CMpegSourceStream;

class CMpegSourceFilter : public CSource, public IFileSourceFilter, public IMpegSourceControl {
 public:
  // The factory's creation function: the new filter with no reference counted yet, or null with
  // E_OUTOFMEMORY in *phr.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFileSourceFilter
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // IMpegSourceControl
  STDMETHODIMP SetHighPriority(bool bHighPriority) override;
  STDMETHODIMP SetKeepStop(bool bKeepStop) override;
  STDMETHODIMP SetDuration(double dSeconds) override;

 private:
  friend class CMpegSourceStream;

  CMpegSourceFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CMpegSourceFilter() override;

  // Creates the pin and puts it in the pin list; E_OUTOFMEMORY when that can't be done.
  HRESULT CreatePin(CMpegSourceStream** ppPin);

  WCHAR m_wszFileName[MAX_PATH];
  // Written by application threads and read by the streaming thread without a lock: single bytes that
  // are read and written whole.
  std::atomic<bool> m_bHighPriority;
  std::atomic<bool> m_bKeepStop;
  CMpegAudioReader m_Reader;
  CMediaType m_mtLoaded;
};

static_assert(sizeof(std::atomic<bool>) == 1);
