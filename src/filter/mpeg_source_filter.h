// The MPEG audio source filter: a source filter with one output pin that streams one MPEG audio file
// (or raw PCM in a format the host gives) from the file named in IFileSourceFilter::Load.
#pragma once

#include <atomic>

#include "baseclasses/media_type.h"
#include "baseclasses/source_base.h"
#include "quorvel/mpeg_source_control.h"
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

  // What the pin reads through its owner. The reader is used by one thread at a time: the connection
  // logic while the filter is stopped, the pin's worker while it streams. The name is written once, by
  // the Load that creates the pin, before the pin exists.
  CMpegAudioReader& Reader() { return m_Reader; }
  LPCWSTR FileName() const { return m_wszFileName; }
  bool HighPriority() const { return m_bHighPriority; }
  bool KeepStop() const { return m_bKeepStop; }

 private:
  CMpegSourceFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CMpegSourceFilter() override;

  // The interface lookup proper, with or without the state lock held.
  HRESULT LookUpInterface(REFIID riid, void** ppv);
  // Creates the pin and puts it in the pin list; E_OUTOFMEMORY when that can't be done.
  HRESULT CreatePin(CMpegSourceStream** ppPin);

  WCHAR m_wszFileName[MAX_PATH];
  // Written by application threads and read by the streaming thread without a lock: single bytes that
  // are read and written whole.
  std::atomic<bool> m_bHighPriority;
  std::atomic<bool> m_bKeepStop;
  CMpegAudioReader m_Reader;
  CMediaType m_mtLoaded;
  // Set (once) by the Load that succeeded, after the name and the type are written: GetCurFile reads
  // them without a lock only then. Also the pin the filter asks whether the caller is its worker.
  std::atomic<CMpegSourceStream*> m_pLoadedPin{nullptr};
};

static_assert(sizeof(std::atomic<bool>) == 1);
