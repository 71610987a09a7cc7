/*
 * Words the reason for a failed load and attaches it to the calling thread as a COM error object.
 * The sentence builders take system error numbers as arguments and never call GetLastError, so a
 * caller must fetch the number before another call overwrites it. FailLoad accepts any finished
 * sentence and hands the HRESULT back, so a caller can return its result directly.
 */
#include "filter/load_failure.h"

#include <cwctype>
#include <iterator>
#include <string>

namespace quorvel::filter {

namespace {

constexpr wchar_t kSource[] = L"Vexlan File Reader Filter";

// The system's words for dwError without the line end and the full stop, or its number.
std::wstring SystemReason(DWORD dwError) {
  WCHAR wszText[512] = {};
  // No insert arguments are passed, so IGNORE_INSERTS keeps a message containing %1 from failing
  // the call.
  const DWORD cch = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0,
                                   wszText, static_cast<DWORD>(std::size(wszText)), nullptr);
  // A failed lookup returns 0 characters, so the text stays empty and error 99999, if unknown,
  // becomes "system error 99999". Trimming matters because the callers add their own full stop.
  std::wstring text(wszText, cch);
  while (!text.empty() && (std::iswspace(text.back()) || text.back() == L'.')) text.pop_back();
  return text.empty() ? L"system error " + std::to_wstring(dwError) : text;
}

std::wstring AtByte(ULONGLONG qwByte) { return L" at byte " + std::to_wstring(qwByte); }

}  // namespace

std::wstring OpenFailureSentence(DWORD dwSystemError) {
  return L"Cannot open the file: " + SystemReason(dwSystemError) + L".";
}

std::wstring StreamStartSentence(const StreamStartResult& result) {
  switch (result.eError) {
    case StreamStartError::None: break;
    case StreamStartError::ReadFailed:
      return L"Read error" + AtByte(result.qwByte) + L": " + SystemReason(result.dwSystemError) + L".";
    case StreamStartError::SizeUnknown:
      return L"Cannot tell the file's size: " + SystemReason(result.dwSystemError) + L".";
    case StreamStartError::MoveFailed:
      return L"Cannot move the file to byte " + std::to_wstring(result.qwByte) + L": " +
             SystemReason(result.dwSystemError) + L".";
    case StreamStartError::BeyondReach:
      return L"No MPEG audio stream found before byte " + std::to_wstring(result.qwByte) +
             L", the farthest a 32-bit move reaches.";
    case StreamStartError::NoFramePair:
      return L"No MPEG audio stream found: no MPEG audio frame pair in the first " +
             std::to_wstring(result.qwByte) + L" bytes.";
    case StreamStartError::FileChanged: return L"The file changed while it was searched.";
  }
  // Reached for None, which breaks out of the switch.
  return L"No MPEG audio stream found.";
}

HRESULT FailLoad(HRESULT hr, const std::wstring& sentence) {
  ICreateErrorInfo* pCreate = nullptr;
  if (FAILED(CreateErrorInfo(&pCreate)) || pCreate == nullptr) return hr;
  IErrorInfo* pInfo = nullptr;
  if (SUCCEEDED(pCreate->SetGUID(IID_IFileSourceFilter)) &&
      SUCCEEDED(pCreate->SetSource(const_cast<LPOLESTR>(kSource))) &&
      SUCCEEDED(pCreate->SetDescription(const_cast<LPOLESTR>(sentence.c_str()))) &&
      SUCCEEDED(pCreate->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&pInfo)))) {
    // The thread keeps its own reference, so both local ones are released. If an earlier step
    // failed, the thread's previous error object stays in place.
    SetErrorInfo(0, pInfo);
    pInfo->Release();
  }
  pCreate->Release();
  return hr;
}

}  // namespace quorvel::filter
