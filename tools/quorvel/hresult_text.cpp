/*
 * Turns a numeric failure code into words for an error message. HresultText tries its sources in
 * turn: SystemErrorText for codes of the Win32 facility, the fixed table through NameOf, and last
 * the number itself. Both helpers signal a miss by an empty string, which is what moves the search
 * on, so HresultText itself never returns an empty one.
 */
#include "hresult_text.h"

#include <cstdio>

#include "cli_args.h"

namespace quorvel::cli {

namespace {

struct Named {
  std::uint32_t uValue;
  const char* pszName;
};

// The codes the filter, the module and COM activation answer with.
constexpr Named kNames[] = {
    {0x00000000u, "S_OK"},
    {0x00000001u, "S_FALSE"},
    {0x80004001u, "E_NOTIMPL (not implemented)"},
    {0x80004002u, "E_NOINTERFACE (no such interface)"},
    {0x80004003u, "E_POINTER (null pointer)"},
    {0x80004004u, "E_ABORT (aborted)"},
    {0x80004005u, "E_FAIL (failed)"},
    {0x8000FFFFu, "E_UNEXPECTED (unexpected call)"},
    {0x80070002u, "ERROR_FILE_NOT_FOUND (file not found)"},
    {0x80070005u, "E_ACCESSDENIED (access denied)"},
    {0x8007000Eu, "E_OUTOFMEMORY (out of memory)"},
    {0x80070057u, "E_INVALIDARG (invalid argument)"},
    {0x8007007Eu, "ERROR_MOD_NOT_FOUND (module not found)"},
    {0x8007007Fu, "ERROR_PROC_NOT_FOUND (entry point not found)"},
    {0x80040111u, "CLASS_E_CLASSNOTAVAILABLE (class not available)"},
    {0x80040110u, "CLASS_E_NOAGGREGATION (class cannot be aggregated)"},
    {0x80040154u, "REGDB_E_CLASSNOTREG (class not registered)"},
    {0x800401F0u, "CO_E_NOTINITIALIZED (COM not initialised)"},
    {0x80040204u, "VFW_E_ALREADY_CONNECTED (pin already connected)"},
    {0x80040207u, "VFW_E_NO_ACCEPTABLE_TYPES (no acceptable media type)"},
    {0x80040209u, "VFW_E_NOT_CONNECTED (pin not connected)"},
    {0x8004020Au, "VFW_E_NO_ALLOCATOR (no allocator)"},
    {0x80040216u, "VFW_E_NOT_FOUND (not found)"},
    {0x80040217u, "VFW_E_CANNOT_CONNECT (cannot connect)"},
    {0x80040224u, "VFW_E_NOT_STOPPED (graph not stopped)"},
    {0x80040227u, "VFW_E_WRONG_STATE (wrong state)"},
    {0x8004022Au, "VFW_E_TYPE_NOT_ACCEPTED (media type not accepted)"},
};

// The whole value is compared, severity and facility included; an unlisted one gives an empty
// string.
std::string NameOf(std::uint32_t uValue) {
  for (const Named& n : kNames) {
    if (n.uValue == uValue) return n.pszName;
  }
  return {};
}

}  // namespace

std::string SystemErrorText(DWORD dwError) {
  WCHAR wszText[1024];
  // Without FORMAT_MESSAGE_IGNORE_INSERTS a text holding markers such as %1 would need arguments,
  // and none are passed here.
  const DWORD cch = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0,
                                   wszText, 1024, nullptr);
  if (cch == 0) return {};
  // cch leaves out the terminating null, so the converted string ends with the text.
  std::string text = WideToUtf8(std::wstring(wszText, cch));
  // One line: the system's texts end in a full stop and a line break, and may break lines inside.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

std::string HresultText(HRESULT hr) {
  const auto uValue = static_cast<std::uint32_t>(hr);
  // Codes of the Win32 facility in the system's own words; the others by their name.
  if ((uValue >> 16) == 0x8007u) {
    const std::string text = SystemErrorText(uValue & 0xFFFFu);
    // Without a system text the search goes on, so table entries such as 0x80070002 serve as a
    // fallback.
    if (!text.empty()) return text;
  }
  if (std::string name = NameOf(uValue); !name.empty()) return name;
  // Ten characters and the terminating null fit.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(uValue));
  return buf;
}

}  // namespace quorvel::cli
