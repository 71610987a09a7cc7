// The progress line that `play` keeps on a terminal's standard error: media time against the duration,
// and bytes.
#pragma once

#include <cstdio>
#include <string>

#include "platform/windows_api.h"

namespace quorvel::cli {

// True when standard error is a terminal (a character device), where a progress line makes sense.
bool StandardErrorIsTerminal();

// A media time for people: "m:ss.s" below an hour, "h:mm:ss" from an hour on (7:00:26 for 25226.2 s);
// tenths are dropped, not rounded, so that the time never runs ahead of the stream.
std::string ClockText(REFERENCE_TIME rtTime);

class ProgressBar {
 public:
  ProgressBar(std::FILE* pOut, REFERENCE_TIME rtDuration) : m_pOut(pOut), m_rtDuration(rtDuration) {}
  void Show(REFERENCE_TIME rtMediaTime, ULONGLONG cbBytes);
  // Shows the final figures and ends the line, so that they stay on the screen.
  void Finish(REFERENCE_TIME rtMediaTime, ULONGLONG cbBytes);

 private:
  std::FILE* m_pOut;
  REFERENCE_TIME m_rtDuration;
};

}  // namespace quorvel::cli
