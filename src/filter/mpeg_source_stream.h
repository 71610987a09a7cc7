// The filter's one output pin: offers the stream's media type, sizes the buffers, pushes the file's
// bytes downstream from its worker thread and answers IMediaSeeking.
//
// The class is split by concern: mpeg_source_stream.cpp (construction, interface lookup, formats,
// buffers), mpeg_source_streaming.cpp (the worker's hooks) and mpeg_source_seeking.cpp (seeking).
//
// Locks: the filter's state lock guards negotiation; m_csSeekLock guards start, stop, duration, rate,
// the stream's clock and position and the period bookkeeping below. The worker thread never takes the
// state lock, and the seeking lock is never held across a file operation, a delivery, a sleep or a
// worker command.
//
// Live changes. A change of start, stop or rate ends the pushing period and starts another
// (RestartWorker: flush, stop command, run command). A new start is stored only while the worker is
// stopped, between the two commands, so that no pushing period sees half of a seek; every period
// begins in BeginPeriod, which takes the values in force and announces them. While a change is under
// way an end of the stream is held back (DeliverEndOfStream): a restart supersedes it, and only a change
// that restarted nothing lets it through, so downstream sees one end per period that really ended.
#pragma once

#include <cstdint>
#include <cstring>

#include "baseclasses/crit_sec.h"
#include "baseclasses/media_type.h"
#include "baseclasses/source_seeking_base.h"
#include "baseclasses/source_stream_base.h"
#include "platform/windows_api.h"

class CMpegSourceFilter;

class CMpegSourceStream final : public CSourceStream, public CSourceSeeking {
 public:
  CMpegSourceStream(HRESULT* phr, CMpegSourceFilter* pOwner, LPCWSTR pPinName);
  ~CMpegSourceStream() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Load's hand-over: the file has been analysed and closed again; streaming starts from its beginning.
  // The duration, when given, replaces the seeking base's (keep-stop gives none). The file's size then is
  // the least it may have while streaming: a file cut below it has lost bytes. Before any worker.
  // bExact: the reader times the file by its frames (exact timing), so the pin's positions are frame
  // times and it reports the current position.
  void AttachLoadedFile(const REFERENCE_TIME* prtDuration, ULONGLONG qwFileBytes, bool bExact = false);

  // Formats and buffers, called by the connection logic under the filter's state lock.
  HRESULT GetMediaType(CMediaType* pMediaType) override;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT SetMediaType(const CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

  // The worker thread's hooks.
  HRESULT FillBuffer(IMediaSample* pSample) final;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnThreadStartPlay() final;
  // The base's loop with the fill above inline.
  HRESULT PushPeriod() final;
  // A sample downstream did not take: when a stop caught it, the file is reopened at its first byte, so
  // that nothing read is lost across the stop (a flush discards it, as flushing does).
  HRESULT Deliver(IMediaSample* pSample) final {
    const HRESULT hr = CSourceStream::Deliver(pSample);
    if (hr != S_OK) [[unlikely]] GiveBackSample(pSample);
    return hr;
  }
  // The one place an end of the stream leaves the pin (see Live changes above).
  HRESULT DeliverEndOfStream() override;

  // Seeking.
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override;
  STDMETHODIMP SetRate(double dRate) override;
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override;
  // Exact timing: the media time where the next sample begins (after a seek, the time of the frame it
  // starts at). Otherwise the base's E_NOTIMPL.
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;

 private:
  // How the current pushing period stands.
  enum class PeriodState { Pushing, EndedAtStop, EndedAtEnd };

  // Ends the current pushing period and starts a new one, which announces a new segment. With bNewStart
  // the stream position moves to the start (and the clock to 0) while the worker is stopped. Without a
  // worker thread only the move happens: the next pause streams from there.
  void RestartWorker(bool bNewStart);
  // The reset for a new start: clock 0, position there, the file to be positioned by the next period.
  // Seeking lock held.
  void ResetStreamPosition(REFERENCE_TIME rtPosition);
  // Puts the reader at a stream position (worker thread, or before any worker).
  void PositionReader(REFERENCE_TIME rtPosition);
  // A seeking call begins / ends; the end lets a held end of stream through unless a restart
  // superseded it.
  void BeginChange();
  void EndChange();
  // The worker's side of a period: its reset, and the end that FillBuffer reports.
  HRESULT BeginPeriod();
  [[gnu::noinline, gnu::cold]] HRESULT EndPeriod(PeriodState end);
  // The file's two states (open at a position / closed, to be reopened by the next fill). The reopen
  // answers S_OK, or the failure with the byte it concerns.
  HRESULT ReopenFileAt(REFERENCE_TIME rtPosition, ULONGLONG* pqwByte);
  [[gnu::noinline, gnu::cold]] bool ReadyToRead(REFERENCE_TIME rtStreamPos);
  void CloseFile();
  [[gnu::noinline, gnu::cold]] void GiveBackSample(IMediaSample* pSample);
  // A failure that ends the period: posted to the graph beside the end of the stream, once a period.
  [[gnu::noinline, gnu::cold]] HRESULT EndPeriodFailed(HRESULT hrFailure, ULONGLONG qwByte);
  // The read that delivered nothing: the end of the file, or a file cut short under the stream.
  [[gnu::noinline, gnu::cold]] bool FileShrank(ULONGLONG* pqwByte);
  // FillBuffer's work: Fill<false> when nothing is to be attended to, inline; FillAttended (Fill<true>)
  // otherwise.
  template <bool bAttend>
  HRESULT Fill(IMediaSample* pSample);
  [[gnu::noinline, gnu::cold]] HRESULT FillAttended(IMediaSample* pSample);

  CMpegSourceFilter* const m_pOwner;
  CCritSec m_csSeekLock;
  // One restart at a time, from its flush to its run, and the release of a held end between restarts.
  // Taken before the command lock, never while holding the seeking lock or the state lock.
  CCritSec m_csRestart;

  // Guarded by m_csSeekLock.
  REFERENCE_TIME m_rtNextSample;  // stamp of the next sample
  REFERENCE_TIME m_rtStreamPos;   // media time where the next read begins
  bool m_bReposition;             // the next period positions the file at m_rtStreamPos
  // The start the position was last set from: what the next segment announces. A start that the seeking
  // base has stored but that is not yet applied (the worker still runs) is not announced with the old
  // position.
  REFERENCE_TIME m_rtSegmentStart;
  REFERENCE_TIME m_rtPeriodStop;  // the stop the current period ends at
  // Exact timing (set by Load, before any worker): a new start is moved to the time of the frame that
  // plays there, and the file is positioned at that frame.
  bool m_bExactPositions;
  PeriodState m_ePeriod;
  LONG m_cChanges;                // seeking calls under way
  bool m_bEndOfStreamHeld;        // an end of stream came while a change was under way

  // Worker thread only (and AttachLoadedFile, before any worker): what the next fill must attend to. The
  // four flags lie side by side in one word, so that a fill with nothing to attend to tests them at once.
  struct Attention {
    bool m_bMustReopen;      // the file is closed, the next fill opens it again
    bool m_bEndReached;      // the file was closed at its end and nothing has moved the position since: a
                             // period after a rate or stop change has nothing more to read
    bool m_bDiscontPending;  // the next sample starts a period and is marked a discontinuity
    bool m_bReadMetEnd;      // the last read delivered nothing, so the reader may stand at the end
    bool Any() const {
      std::uint32_t word;
      std::memcpy(&word, this, sizeof word);
      return word != 0;
    }
  };
  static_assert(sizeof(Attention) == sizeof(std::uint32_t));
  Attention m_Attention;
  // Worker thread only. Where the next read would have begun when the file was last closed: a period that
  // does not move the position reopens it there, at that very byte (a time would round it). Kept only
  // while the file could tell its position and nothing has moved the position since.
  bool m_bResumeAtByte;
  ULONGLONG m_qwResumeByte;
  // The largest size the file has had since Load: a read that meets an end below it met a file cut short.
  ULONGLONG m_qwOpenedSize;
  bool m_bFailurePosted;  // this period has posted its failure
  // The period's last sample was refused: its bytes and length, given back if the thread ends now.
  LONG m_cbRefused;
  REFERENCE_TIME m_rtRefusedLength;
};
