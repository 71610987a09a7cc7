// The one open file of the filter and what is known of its audio stream: where the first frame lies, its
// header, which table converts times and bytes, and the PCM format a host may have given.
//
// Positions are unsigned 32-bit and every move passes a signed 32-bit distance without a high part, so
// positions at or beyond 2^31 cannot be reached; sizes are the full 64-bit value. The reader takes no
// lock and is used by one thread at a time. The frame header word alone is read from other threads
// (format queries), so it is written once per search and accessed atomically.
#pragma once

#include <atomic>

#include "mpeg/vbri_header.h"
#include "mpeg/xing_header.h"
#include "platform/windows_api.h"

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
  bool Read(void* pBuffer, DWORD cbToRead, DWORD* pcbRead);
  BYTE IsEndOfFile() const { return m_bEndOfFile; }
  DWORD Seek(LONG lDistance, DWORD dwMoveMethod);
  bool SeekToTime(DWORD msTime);
  bool GetDuration(DWORD* pSeconds);
  double GetTimeOfBytes(DWORD cbBytes);
  bool SetPcmFormat(const WAVEFORMATEX* pFormat);

  // Skips an ID3v2 tag, finds the first of two valid headers one frame apart, positions the file there and
  // chooses the mode from the tables in that frame (stream_start.cpp).
  bool FindFirstFrame();
  static DWORD GetId3TagSize(const BYTE* pBlock);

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
  void PublishHeader(DWORD dwHeader);
  void ChooseTable(const BYTE* pbFrame, DWORD cbFrame, DWORD dwHeader);

  ReaderMode m_Mode = ReaderMode::Cbr;
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  BYTE m_bEndOfFile = 0;
  alignas(std::atomic_ref<DWORD>::required_alignment) DWORD m_dwHeader = 0;
  DWORD m_dwFirstFrameOffset = 0;
  WAVEFORMATEX* m_pPcmFormat = nullptr;
  CVbriHeader m_Vbri;
  CXingHeader m_Xing;
};
