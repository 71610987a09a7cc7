/*
 * Forwards sink events to the output observers while counting calls in progress and calls
 * finished, and decides from those counts when a stream has stalled. The waiting side polls: it
 * passes the sink's counters and the two consumer readings to the watchdog, which restarts its
 * timer on any change.
 */
#include "stall_watch.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quorvel::cli {

template <typename Call>
void CConsumerWatch::Each(Call call) {
  m_cInside.fetch_add(1, std::memory_order_acq_rel);
  for (host::CSinkObserver* pObserver : m_observers) call(pObserver);
  // Counted before m_cInside drops, so a poller that reads Busy() as false and then CallsDone()
  // cannot miss the call that just returned.
  m_cDone.fetch_add(1, std::memory_order_acq_rel);
  m_cInside.fetch_sub(1, std::memory_order_acq_rel);
}

void CConsumerWatch::OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double dRate) {
  Each([&](host::CSinkObserver* p) { p->OnNewSegment(rtStart, rtStop, dRate); });
}
void CConsumerWatch::OnSample(const host::SinkSample& sample) {
  Each([&](host::CSinkObserver* p) { p->OnSample(sample); });
}
void CConsumerWatch::OnBeginFlush() {
  Each([](host::CSinkObserver* p) { p->OnBeginFlush(); });
}
void CConsumerWatch::OnEndFlush() {
  Each([](host::CSinkObserver* p) { p->OnEndFlush(); });
}
void CConsumerWatch::OnEndOfStream() {
  Each([](host::CSinkObserver* p) { p->OnEndOfStream(); });
}
void CConsumerWatch::OnComplete() {
  Each([](host::CSinkObserver* p) { p->OnComplete(); });
}

bool StallWatch::Stalled(const host::SinkCounters& counters, bool bConsumerBusy, unsigned long long cConsumerCalls,
                         Clock::time_point t) {
  const bool bStreamMoved = counters.cSamples != m_seen.cSamples || counters.cSegments != m_seen.cSegments;
  if (bStreamMoved || bConsumerBusy || cConsumerCalls != m_cConsumerCalls) {
    m_seen = counters;
    m_cConsumerCalls = cConsumerCalls;
    m_tLastMove = t;
    return false;
  }
  // Strictly longer: with a 60 s limit and the last movement at 100 s, a look at 160 s is still
  // false.
  return t - m_tLastMove > m_limit;
}

std::chrono::seconds StallLimit(std::string* pBad) {
  constexpr std::chrono::seconds kDefault(60);
  const char* pszValue = std::getenv("QUORVEL_STALL_SECONDS");
  if (pszValue == nullptr || *pszValue == '\0') return kDefault;
  unsigned seconds = 0;
  const char* pEnd = pszValue + std::strlen(pszValue);
  const auto [p, ec] = std::from_chars(pszValue, pEnd, seconds);
  // The p != pEnd test rejects trailing text such as "90s", which from_chars alone would accept as
  // 90.
  if (ec != std::errc() || p != pEnd || seconds < 1 || seconds > 86400) {
    *pBad = pszValue;
    return kDefault;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace quorvel::cli
