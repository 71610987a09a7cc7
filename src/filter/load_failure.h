// Why a Load failed, in one sentence for the caller's COM error object. Load keeps its HRESULTs (callers
// compare them); the sentence travels beside them through SetErrorInfo, as the filter's
// ISupportErrorInfo promises for IFileSourceFilter.
#pragma once

#include <string>

#include "platform/windows_api.h"
#include "reader/stream_start.h"

namespace quorvel::filter {

// "Cannot open the file: <the system's reason>."
std::wstring OpenFailureSentence(DWORD dwSystemError);
// What the stream-start search ran into: "Read error at byte N: <reason>.", "No MPEG audio stream found:
// no MPEG audio frame pair in the first N bytes.", ...
std::wstring StreamStartSentence(const StreamStartResult& result);

// Leaves sentence as this thread's error object for IFileSourceFilter and returns hr unchanged; without
// memory for the object the HRESULT goes alone.
HRESULT FailLoad(HRESULT hr, const std::wstring& sentence);

}  // namespace quorvel::filter
