// What a host needs to create the MPEG audio source filter by class identifier and to steer it through
// its private control interface.
//
// Language: C++ only (the interface is a C++ class with virtual methods). On Windows this header and the
// SDK headers it pulls in compile as C++11 or later; in the native build it includes our platform layer,
// which needs C++20 (the installed package's Quorvel::Quorvel target asks for it).
#pragma once

#include "platform/windows_api.h"

// {8718CD29-CD5C-421F-B19A-37DC8FBA5027}
constexpr GUID CLSID_MpegSourceFilter = {
    0x8718CD29, 0xCD5C, 0x421F, {0xB1, 0x9A, 0x37, 0xDC, 0x8F, 0xBA, 0x50, 0x27}};

// {FD90748C-280D-4CDF-82FA-E37760980F94}
constexpr GUID IID_IMpegSourceControl = {
    0xFD90748C, 0x280D, 0x4CDF, {0x82, 0xFA, 0xE3, 0x77, 0x60, 0x98, 0x0F, 0x94}};

// The filter's own switches. Each method always succeeds; a switch takes effect where it is next read.
struct IMpegSourceControl : public IUnknown {
  // On (the default): the streaming thread runs above normal priority from its next pushing period on.
  // Switching it off does not lower a thread that was already raised.
  virtual HRESULT STDMETHODCALLTYPE SetHighPriority(bool bHighPriority) = 0;
  // On: the next Load reports no duration, and a new streaming thread keeps the stop position a caller
  // set instead of replacing it with the duration. Off by default.
  virtual HRESULT STDMETHODCALLTYPE SetKeepStop(bool bKeepStop) = 0;
  // Accepted for compatibility: hosts built against this three-method layout call it and only need it
  // to succeed, so the slot stays. The value changes nothing the filter reports or does.
  virtual HRESULT STDMETHODCALLTYPE SetDuration(double dSeconds) = 0;
};
