/*
 * Redraws one line of text in place: each Show starts with a carriage return and ends without a
 * newline, so the next overwrites it until Finish adds the newline.
 */
#include "progress_bar.h"

namespace quorvel::cli {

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
    // A time at or past the duration fills all 30 cells; 5 s of 20 s gives 7.5, cut to 7, so the
    // last cell stays empty until the full duration is reached.
    cFilled = dPart >= 1.0 ? kWidth : static_cast<int>(dPart * kWidth);
  }
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < cFilled ? '#' : '.';
  bar[kWidth] = 0;
  const double dSeconds = static_cast<double>(rtMediaTime) / 1e7;
  if (bKnown) {
    std::fprintf(m_pOut, "\r[%s] %8.1f / %.1f s  %12llu bytes", bar, dSeconds,
                 static_cast<double>(m_rtDuration) / 1e7, static_cast<unsigned long long>(cbBytes));
  } else {
    std::fprintf(m_pOut, "\r[%s] %8.1f s  %12llu bytes", bar, dSeconds, static_cast<unsigned long long>(cbBytes));
  }
  // Without a newline, a buffered stream could hold the text back.
  std::fflush(m_pOut);
}

void ProgressBar::Finish(REFERENCE_TIME rtMediaTime, ULONGLONG cbBytes) {
  Show(rtMediaTime, cbBytes);
  std::fputc('\n', m_pOut);
  std::fflush(m_pOut);
}

}  // namespace quorvel::cli
