// Automation strings and the dispatch interface, as far as the filter's content properties need them:
// BSTRs (a length-prefixed string the callee allocates and the caller frees with SysFreeString) and
// IDispatch with the Windows method order, whose records are passed through by pointer only.
#pragma once

#include "platform/native/base/win_types.h"
#include "platform/native/com/com_interfaces.h"

using BSTR = OLECHAR*;
using LCID = DWORD;
using DISPID = LONG;

// Only passed through by pointer here.
struct ITypeInfo;
struct tagDISPPARAMS;
using DISPPARAMS = tagDISPPARAMS;
struct tagVARIANT;
using VARIANT = tagVARIANT;
struct tagEXCEPINFO;
using EXCEPINFO = tagEXCEPINFO;

// A copy of the null-terminated string (null for a null pointer or without memory).
BSTR SysAllocString(const OLECHAR* psz);
// A string of `cch` characters copied from `pch` (left as zeros when `pch` is null), terminated.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
UINT SysStringLen(BSTR bstr);
void SysFreeString(BSTR bstr);

extern const IID IID_IDispatch;
extern const IID IID_IAMMediaContent;

struct IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                  DISPID* rgDispId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                           UINT* puArgErr) = 0;
};

// The descriptive properties of a media file, each a string the caller frees.
struct IAMMediaContent : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_AuthorName(BSTR* pbstrAuthorName) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Title(BSTR* pbstrTitle) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Rating(BSTR* pbstrRating) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Description(BSTR* pbstrDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Copyright(BSTR* pbstrCopyright) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BaseURL(BSTR* pbstrBaseURL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LogoURL(BSTR* pbstrLogoURL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LogoIconURL(BSTR* pbstrLogoURL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WatermarkURL(BSTR* pbstrWatermarkURL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoreInfoURL(BSTR* pbstrMoreInfoURL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoreInfoBannerImage(BSTR* pbstrMoreInfoBannerImage) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoreInfoBannerURL(BSTR* pbstrMoreInfoBannerURL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MoreInfoText(BSTR* pbstrMoreInfoText) = 0;
};
