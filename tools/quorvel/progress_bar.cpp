/*
 * Formats media times and redraws one status line in place. Show builds the whole line on each
 * call and leaves it open, so the next call overwrites it; Finish draws it a last time and adds
 * the newline, so it belongs after the last Show.
 */
#include "progress_bar.h"

namespace quorvel::cli {

std::string ClockText(REFERENCE_TIME rtTime) {
  if (rtTime < 0) rtTime = 0;
  // REFERENCE_TIME counts 100 ns units, so 1000000 make a tenth: 605000000 gives 605 tenths, 60
  // seconds and "1:00.5".
  const long long tenths = rtTime / 1000000;
  const long long seconds = tenths / 10;
  char text[48];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", seconds / 60, seconds % 60, tenths % 10);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  }
  return text;
}

bool StandardErrorIsTerminal() {
  const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR;
}

void ProgressBar::Show(REFERENCE_TIME rtMediaTime, ULONGLONG cbBytes) {
  constexpr int kWidth = 30;
  // A duration the filter can't tell (0, or the "unknown" maximum) gives a bar without a fill.
  const bool bKnown = m_rtDuration > 0 && m_rtDuration < 0x3FFFFFFFFFFFFFFFLL;
  int cFilled = 0;
  if (bKnown && rtMediaTime > 0) {
    const double dPart = static_cast<double>(rtMediaTime) / static_cast<double>(m_rtDuration);
    // Testing for 1.0 first caps the fill at 30 cells when the time passes the duration; half way
    // gives 15.
    cFilled = dPart >= 1.0 ? kWidth : static_cast<int>(dPart * kWidth);
  }
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < cFilled ? '#' : '.';
  bar[kWidth] = 0;
  const std::string now = ClockText(rtMediaTime);
  if (bKnown) {
    std::fprintf(m_pOut, "\r[%s] %9s / %s  %12llu bytes", bar, now.c_str(), ClockText(m_rtDuration).c_str(),
                 static_cast<unsigned long long>(cbBytes));
  } else {
    std::fprintf(m_pOut, "\r[%s] %9s  %12llu bytes", bar, now.c_str(), static_cast<unsigned long long>(cbBytes));
  }
  // No newline ends the line, so a buffered stream might hold it back without this.
  std::fflush(m_pOut);
}

void ProgressBar::Finish(REFERENCE_TIME rtMediaTime, ULONGLONG cbBytes) {
  Show(rtMediaTime, cbBytes);
  std::fputc('\n', m_pOut);
  std::fflush(m_pOut);
}

}  // namespace quorvel::cli
