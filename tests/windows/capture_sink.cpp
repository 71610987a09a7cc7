/*
 * Registers with the host's sink filter as an observer and turns its callbacks into one record,
 * which tests copy out or wait on. A single mutex guards the record and the flush flag. Samples
 * and ends of stream also wake the waiting calls, which then check their totals again.
 */
#include "windows/capture_sink.h"

namespace quorvel::wintest {

std::unique_ptr<CaptureSink> CaptureSink::Create(Acceptor accept, DWORD dwReceiveDelayMicroseconds) {
  std::unique_ptr<CaptureSink> sink(new CaptureSink());
  host::SinkOptions options;
  options.accept = std::move(accept);
  options.bOfferAllocator = false;
  options.dwReceiveDelayMicroseconds = dwReceiveDelayMicroseconds;
  if (FAILED(host::CSinkFilter::Create(options, sink->m_filter.Put()))) return nullptr;
  // The filter gets a plain pointer; moving the unique_ptr to the caller leaves the object's
  // address unchanged.
  sink->m_filter->AddObserver(sink.get());
  return sink;
}

bool CaptureSink::ConnectedType(AM_MEDIA_TYPE* out_copy) { return InputPin()->ConnectionMediaType(out_copy) == S_OK; }

CaptureRecord CaptureSink::Snapshot() {
  std::lock_guard guard(m_lock);
  return m_record;
}

void CaptureSink::Clear() {
  std::lock_guard guard(m_lock);
  // Totals restart at zero, so later waits count from here; the flush flag keeps its state.
  m_record = CaptureRecord{};
}

bool CaptureSink::WaitForEndOfStream(int count, std::chrono::milliseconds timeout) {
  std::unique_lock guard(m_lock);
  // The predicate is tested before sleeping, so arrivals that came earlier count; false means the
  // timeout passed first.
  return m_changed.wait_for(guard, timeout, [&] { return m_record.end_of_streams >= count; });
}

bool CaptureSink::WaitForSamples(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock guard(m_lock);
  return m_changed.wait_for(guard, timeout, [&] { return m_record.samples.size() >= count; });
}

void CaptureSink::OnNewSegment(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double dRate) {
  std::lock_guard guard(m_lock);
  // With three samples recorded, first_sample is 3, the index the next accepted one will take.
  m_record.segments.push_back({rtStart, rtStop, dRate, m_record.samples.size()});
}

void CaptureSink::OnSample(const host::SinkSample& sample) {
  if (!sample.bAccepted) return;
  {
    std::lock_guard guard(m_lock);
    ReceivedSample s;
    // Taken before the append: after a first sample of 8192 bytes, the second has offset 8192. An
    // accepted sample without data is still recorded, with length 0.
    s.offset = m_record.bytes.size();
    s.length = sample.pbData != nullptr && sample.cbData > 0 ? static_cast<std::size_t>(sample.cbData) : 0;
    s.has_time = SUCCEEDED(sample.hrTime);
    s.start = sample.rtStart;
    s.end = sample.rtEnd;
    s.discontinuity = sample.bDiscontinuity;
    if (s.length > 0) m_record.bytes.insert(m_record.bytes.end(), sample.pbData, sample.pbData + s.length);
    m_record.samples.push_back(s);
  }
  m_changed.notify_all();
}

void CaptureSink::OnBeginFlush() {
  std::lock_guard guard(m_lock);
  m_flushing = true;
  ++m_record.begin_flushes;
}

void CaptureSink::OnEndFlush() {
  std::lock_guard guard(m_lock);
  m_flushing = false;
  ++m_record.end_flushes;
}

void CaptureSink::OnEndOfStream() {
  {
    std::lock_guard guard(m_lock);
    // An end of stream between begin and end of a flush is left uncounted.
    if (!m_flushing) ++m_record.end_of_streams;
  }
  m_changed.notify_all();
}

}  // namespace quorvel::wintest
