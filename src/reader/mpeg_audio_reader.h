// The one open file of the filter and what is known of its audio stream: where the first frame lies, its
// header, which table converts times and bytes, and the PCM format a host may have given.
//
// Positions below 2^31 are reached with a signed 32-bit move without a high part, as the stored
// positions of hosts were computed; a time whose byte lies further on is reached with the move's high part
// (or, at or past the end, plays nothing), never by staying where the file stood. The first frame itself
// must lie below 2^31. Sizes are the full 64-bit value. The reader takes no
// lock and is used by one thread at a time. The frame header word alone is read from other threads
// (format queries), so it is written once per search and accessed atomically.
#pragma once

#include <atomic>
#include <cstddef>

#include "mpeg/vbri_header.h"
#include "mpeg/xing_header.h"
#include "platform/windows_api.h"
#include "reader/stream_start.h"
#include "reader/time_map.h"

enum class ReaderMode : INT { Cbr = 0, Vbri = 1, Xing = 2 };

class CMpegAudioReader {
 public:
  static constexpr DWORD kBlockSize = 8192;

  CMpegAudioReader() = default;
  virtual ~CMpegAudioReader();
  CMpegAudioReader(const CMpegAudioReader&) = delete;
  CMpegAudioReader& operator=(const CMpegAudioReader&) = delete;

  bool Open(LPCWSTR wszFileName);
  bool Close();
  // Inline: the pin reads once per sample, and the call would cost more than the checks.
  bool Read(void* pBuffer, DWORD cbToRead, DWORD* pcbRead) {
    DWORD cbRead = 0;
    if (!m_bReadsFile) [[unlikely]] {
      if (m_hFile == INVALID_HANDLE_VALUE) return false;
      // A time whose byte no move could reach plays nothing: the period ends rather than going on from
      // wherever the file stood.
    } else if (!ReadFile(m_hFile, pBuffer, cbToRead, &cbRead, nullptr)) [[unlikely]] {
      m_bPositionKnown = false;
      return false;
    }
    m_qwPosition += cbRead;
    if (pcbRead != nullptr) *pcbRead = cbRead;
    if (cbRead == 0) m_bEndOfFile = 1;
    return true;
  }
  BYTE IsEndOfFile() const { return m_bEndOfFile; }
  DWORD Seek(LONG lDistance, DWORD dwMoveMethod);
  // Times: milliseconds in, whole seconds out of GetDuration, seconds (double) out of GetTimeOfBytes, the
  // span of the cbBytes bytes just read. The arithmetic of each mode is in time_map.h.
  bool SeekToTime(DWORD msTime);
  bool GetDuration(DWORD* pSeconds);
  double GetTimeOfBytes(DWORD cbBytes);
  bool SetPcmFormat(const WAVEFORMATEX* pFormat);

  // Exact timing: an MPEG stream timed by its own frames (reader/frame_index.h) instead of by the
  // mode's arithmetic; PCM is not affected. Off unless asked for. The frames are walked once per file,
  // on the first seek (other than to time 0) or duration that needs them; until then, and when they
  // can't be walked, the mode's arithmetic answers.
  void SetExactTiming(bool bExact) { m_bExactTiming = bExact; }
  bool ExactTiming() const { return m_bExactTiming; }
  // The stream's duration to 100 ns in exact timing; false when it is off or the frames can't be walked.
  bool GetExactDuration(REFERENCE_TIME* prtDuration);
  // Positions at the frame that plays at a time given in 100 ns in exact timing (a frame's own time gives
  // that frame); otherwise as SeekToTime does with its milliseconds (held to 0 and to 32 bits).
  bool SeekToExactTime(REFERENCE_TIME rtTime);
  // When the frame that plays at a time starts, once the frames are walked in exact timing; false
  // otherwise. Reads nothing.
  bool GetFrameTimeAt(REFERENCE_TIME rtTime, REFERENCE_TIME* prtFrame) const;

  // Skips the ID3v2 tags, finds the first of two valid headers one frame apart, positions the file there and
  // chooses the mode from the tables in that frame (stream_start.cpp). FindStreamStart says why it found
  // nothing; FindFirstFrame only whether it found the stream.
  StreamStartResult FindStreamStart();
  bool FindFirstFrame() { return FindStreamStart().Found(); }
  // For the file opened again: whether it is the one the last successful search ran on (the same file,
  // the same first frame), positioning it at that frame without searching again. FileChanged when it is
  // not; the mode, the tables and the first frame stay as that search left them either way.
  StreamStartResult ConfirmStreamStart();
  // The whole ID3v2 tag's length from bytes 6 to 9 of the `cbBlock` bytes at pBlock; 0 when they are not
  // all there.
  static DWORD GetId3TagSize(const BYTE* pBlock, std::size_t cbBlock);

  // Decoders of the reader's frame header word.
  static void SwapBytes(BYTE* pData, DWORD length);
  bool IsValidHeader(DWORD dwHeader) const;
  bool HasSyncWord() const;
  bool GetSampleRate(DWORD* pRate) const;
  bool GetChannels(WORD* pChannels) const;
  bool GetBitrate(DWORD* pBitrate) const;
  bool GetPaddingSize(WORD* pPadding) const;
  bool GetSamplesPerFrame(WORD* pSamples) const;
  bool GetFrameLength(WORD* pLength) const;

  // The first frame's header word; 0 before a successful search. Safe to call from any thread.
  DWORD GetFrameHeader() const;
  DWORD GetFirstFrameOffset() const { return m_dwFirstFrameOffset; }
  ReaderMode GetMode() const { return m_Mode; }
  bool IsPcm() const { return m_pPcmFormat != nullptr; }
  const WAVEFORMATEX* GetPcmFormat() const { return m_pPcmFormat; }
  bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
  // The byte where the next read begins, and the file's size; false when the file can't tell (or the
  // last time asked for lies beyond every move's reach).
  bool GetBytePosition(ULONGLONG* pPosition) { return IsOpen() && !m_bBeyondReach && CurrentPosition(pPosition); }
  bool GetFileSize64(ULONGLONG* pSize) const { return IsOpen() && QueryFileSize(pSize); }
  // False after a move the file refused: the reads deliver nothing until the next move.
  bool PositionReached() const { return !m_bBeyondReach; }
  // Puts the file at a byte, as SeekToTime puts it at the byte of a time.
  void SeekToByte(ULONGLONG position) {
    if (IsOpen()) PlaceAt(position);
  }
  const CVbriHeader& GetVbri() const { return m_Vbri; }
  const CXingHeader& GetXing() const { return m_Xing; }

 private:
  bool QueryFileSize(ULONGLONG* pSize) const;
  // The file position in full, through the move's high part.
  bool QueryPosition(ULONGLONG* pPosition) const;
  // The file position: asked of the file once after every move, then followed through the reads.
  bool CurrentPosition(ULONGLONG* pPosition);
  // Puts the file at a byte a time was mapped to. Below 2^31 with the 32-bit move; beyond it with the
  // move's high part, or at the end for a byte at or past it. A byte no move reaches makes the next
  // read deliver nothing.
  void PlaceAt(ULONGLONG position);
  void Move(ULONGLONG position);  // PlaceAt's move, which decides m_bBeyondReach
  void PublishHeader(DWORD dwHeader);
  void ChooseTable(const BYTE* pbFrame, DWORD cbFrame, DWORD dwHeader);
  // The tag skip: the offset where the search begins, past every ID3v2 tag that directly follows another.
  StreamStartResult SkipTags(const BYTE* pFirstBlock, DWORD cbFirstBlock, ULONGLONG* pOffset);
  static ULONGLONG DigestOf(const BYTE* pb, DWORD cb);
  // The time map of the file just searched, from its mode and header (or the PCM format).
  void ChooseTimeMap(DWORD dwHeader);
  // Exact timing: walks the frames of the open file unless that was done for it already, puts the file
  // back where it stood, and times by them from then on. False when exact timing is off or they can't
  // be walked.
  bool EnsureFrameIndex();
  // Exact timing's seek, when the frames can be walked.
  bool SeekToFrameAt(REFERENCE_TIME rtTime);
  // Exact timing's span of the bytes before `position`, and the end of the last one.
  double FrameSpan(ULONGLONG position, DWORD cbBytes);
  ULONGLONG m_qwFrameEnd = 0;
  double m_dFrameEndSeconds = 0;
  bool m_bFrameEndKnown = false;

  ReaderMode m_Mode = ReaderMode::Cbr;
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  BYTE m_bEndOfFile = 0;
  // The last time asked for lies where no move could put the file; the next read ends the stream.
  bool m_bBeyondReach = false;
  // Open and not beyond reach: a read reads the file. Kept by NoteReadsFile wherever either changes.
  bool m_bReadsFile = false;
  void NoteReadsFile() { m_bReadsFile = m_hFile != INVALID_HANDLE_VALUE && !m_bBeyondReach; }
  // The file position as the reader has followed it since it last asked the file: only a read moves it
  // then, by the bytes it delivered. Every move, open, close and failed read makes it unknown again.
  bool m_bPositionKnown = false;
  ULONGLONG m_qwPosition = 0;
  // How times and bytes convert in the file just searched; chosen by the search (and SetPcmFormat).
  quorvel::reader::TimeMap m_TimeMap;
  alignas(std::atomic_ref<DWORD>::required_alignment) DWORD m_dwHeader = 0;
  DWORD m_dwFirstFrameOffset = 0;
  WAVEFORMATEX* m_pPcmFormat = nullptr;
  CVbriHeader m_Vbri;
  CXingHeader m_Xing;
  bool m_bExactTiming = false;
  quorvel::reader::CFrameIndex m_FrameIndex;
  // What the last successful search saw, by which ConfirmStreamStart knows the file again: the file's
  // identity, and a digest of the first frame's bytes (of as many as the block held).
  FileIdentity m_Identity;
  ULONGLONG m_qwFirstFrameDigest = 0;
  DWORD m_cbFirstFrameDigest = 0;
  bool m_bSearched = false;
};
