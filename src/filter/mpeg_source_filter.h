// The MPEG audio source filter: a source filter with one output pin that streams one MPEG audio file
// (or raw PCM in a format the host gives) from the file named in IFileSourceFilter::Load.
#pragma once

#include <atomic>
#include <memory>

#include "baseclasses/media_type.h"
#include "baseclasses/source_base.h"
#include "mpeg/media_tags.h"
#include "quorvel/mpeg_source_control.h"
#include "platform/windows_api.h"
#include "reader/mpeg_audio_reader.h"

class CMpegSourceStream;

// Audio, PCM, WAVEFORMATEX: the type under which Load reads the file as PCM and the pin offers PCM.
bool IsPcmType(const AM_MEDIA_TYPE& mt);

class CMpegSourceFilter : public CSource,
                          public IFileSourceFilter,
                          public IMpegSourceControl,
                          public IAMMediaContent,
                          public IMpegSourceTiming,
                          public ISupportErrorInfo {
 public:
  // The factory's creation function: the new filter with no reference counted yet, or null with
  // E_OUTOFMEMORY in *phr.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  // The same filter in the default-source role (filter/default_source_class.h), under that class.
  static CUnknown* WINAPI CreateDefaultSourceInstance(LPUNKNOWN pUnk, HRESULT* phr);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFileSourceFilter. A failed Load also leaves a COM error object whose description names the cause.
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // ISupportErrorInfo: S_OK for IFileSourceFilter only.
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

  // IMpegSourceControl
  STDMETHODIMP SetHighPriority(bool bHighPriority) override;
  STDMETHODIMP SetKeepStop(bool bKeepStop) override;
  STDMETHODIMP SetDuration(double dSeconds) override;

  // IMpegSourceTiming (mpeg_source_content.cpp)
  STDMETHODIMP SetExactTiming(bool bExact) override;
  STDMETHODIMP GetExactTiming(bool* pbExact) override;

  // IAMMediaContent, from the file's tags as Load read them (mpeg_source_content.cpp): the title, the
  // artist as the author, the album as the description, the copyright, and the comment as the more-info
  // text. A property the file does not carry is VFW_E_NOT_FOUND. The dispatch methods are not offered.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  STDMETHODIMP get_AuthorName(BSTR* pbstrAuthorName) override;
  STDMETHODIMP get_Title(BSTR* pbstrTitle) override;
  STDMETHODIMP get_Rating(BSTR* pbstrRating) override;
  STDMETHODIMP get_Description(BSTR* pbstrDescription) override;
  STDMETHODIMP get_Copyright(BSTR* pbstrCopyright) override;
  STDMETHODIMP get_BaseURL(BSTR* pbstrBaseURL) override;
  STDMETHODIMP get_LogoURL(BSTR* pbstrLogoURL) override;
  STDMETHODIMP get_LogoIconURL(BSTR* pbstrLogoURL) override;
  STDMETHODIMP get_WatermarkURL(BSTR* pbstrWatermarkURL) override;
  STDMETHODIMP get_MoreInfoURL(BSTR* pbstrMoreInfoURL) override;
  STDMETHODIMP get_MoreInfoBannerImage(BSTR* pbstrMoreInfoBannerImage) override;
  STDMETHODIMP get_MoreInfoBannerURL(BSTR* pbstrMoreInfoBannerURL) override;
  STDMETHODIMP get_MoreInfoText(BSTR* pbstrMoreInfoText) override;

  // What the pin reads through its owner. The reader is used by one thread at a time: the connection
  // logic while the filter is stopped, the pin's worker while it streams. The name is written once, by
  // the Load that creates the pin, before the pin exists.
  CMpegAudioReader& Reader() { return m_Reader; }
  LPCWSTR FileName() const { return m_pszFileName ? m_pszFileName.get() : L""; }
  bool HighPriority() const { return m_bHighPriority; }
  bool KeepStop() const { return m_bKeepStop; }
  // Created as the system's default source: the pin also describes MPEG-2 and 2.5 Layers I and II.
  bool DefaultSourceRole() const { return m_bDefaultSourceRole; }

 private:
  CMpegSourceFilter(LPUNKNOWN pUnk, HRESULT* phr, REFCLSID clsid);
  ~CMpegSourceFilter() override;

  // The interface lookup proper, with or without the state lock held.
  HRESULT LookUpInterface(REFIID riid, void** ppv);
  // Creates the pin and puts it in the pin list; E_OUTOFMEMORY when that can't be done.
  HRESULT CreatePin(CMpegSourceStream** ppPin);
  // One tag as a new string for the caller.
  HRESULT CopyTag(const std::wstring& value, BSTR* pbstr) const;

  // The name of the last successful Load, of any length the file calls take ("\\?\" names run to
  // 32767 characters); null until then.
  std::unique_ptr<WCHAR[]> m_pszFileName;
  // Written by application threads and read by the streaming thread without a lock: single bytes that
  // are read and written whole.
  std::atomic<bool> m_bHighPriority;
  std::atomic<bool> m_bKeepStop;
  // Fixed at creation.
  const bool m_bDefaultSourceRole;
  // Exact timing for the next Load; the per-user setting's value when the filter is created.
  std::atomic<bool> m_bExactTiming{false};
  CMpegAudioReader m_Reader;
  CMediaType m_mtLoaded;
  // Written by the Load that succeeds, before it publishes the pin, like the name.
  quorvel::mpeg::MediaTags m_Tags;
  // Set (once) by the Load that succeeded, after the name and the type are written: GetCurFile reads
  // them without a lock only then. Also the pin the filter asks whether the caller is its worker.
  std::atomic<CMpegSourceStream*> m_pLoadedPin{nullptr};
};

static_assert(sizeof(std::atomic<bool>) == 1);
