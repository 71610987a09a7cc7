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
  // Whether GetTimeOfBytes depends on the byte count alone, not on where the bytes lie (PCM, CBR): the
  // same count then plays for the same time until the next search.
  bool TimesBytesByCountAlone() const { return m_TimeMap.SpansByCountAlone(); }
  bool SetPcmFormat(const WAVEFORMATEX* pFormat);

  // Skips an ID3v2 tag, finds the first of two valid headers one frame apart, positions the file there and
  // chooses the mode from the tables in that frame (stream_start.cpp).
  bool FindFirstFrame();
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
  // The time map of the file just searched, from its mode and header (or the PCM format).
  void ChooseTimeMap(DWORD dwHeader);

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
};
