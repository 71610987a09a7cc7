#include "mpeg/xing_header.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "mpeg/byte_cursor.h"
#include "mpeg/frame_header.h"

namespace {

constexpr char kTag[4] = {'X', 'i', 'n', 'g'};
// Single-precision constant of TimeToByte: 0.1, slightly above a tenth.
constexpr float kTenth = 0.1f;
constexpr double kOne256th = 0.00390625;
constexpr LONG kMaxOffset = std::numeric_limits<LONG>::max();

}  // namespace

CXingHeader::~CXingHeader() { delete m_pData; }

std::size_t CXingHeader::TagOffset(WORD wVersion, WORD wChannelMode) {
  const bool bMono = wChannelMode == quorvel::mpeg::kChannelModeSingle;
  if (wVersion == quorvel::mpeg::kVersionMpeg1) return bMono ? 21 : 36;
  return bMono ? 13 : 21;
}

bool CXingHeader::Configure(WORD wVersion, WORD wLayer, INT nSampleRate, WORD wChannelMode) {
  m_wVersion = wVersion;
  m_wLayer = wLayer;
  m_nSampleRate = nSampleRate;
  m_wChannelMode = wChannelMode;
  delete m_pData;
  // Zero-filled, so that a field the header lacks never holds an indeterminate value.
  m_pData = new (std::nothrow) XingData{};
  m_bTocInOrder = true;
  m_dDuration = 0;  // no frames yet
  m_bSegmentsInOrder = false;
  m_dBytes = 0;
  std::fill(std::begin(m_adToc), std::end(m_adToc), 0.0);  // as the record's table
  return m_pData != nullptr;
}

bool CXingHeader::Parse(const BYTE* pbFrame, std::size_t cbFrame) {
  if (m_pData == nullptr) return false;
  quorvel::mpeg::ByteCursor cursor(pbFrame, cbFrame);
  if (!cursor.SeekTo(TagOffset(m_wVersion, m_wChannelMode)) || !cursor.LooksAt(kTag, sizeof kTag)) {
    return false;
  }
  cursor.Skip(sizeof kTag);
  DWORD dwFlags = 0;
  if (!cursor.ReadBigEndian(4, &dwFlags)) return false;
  // Prove the whole header fits before anything is stored: a header cut off by the end of the bytes
  // counts as absent.
  std::size_t cbFields = 0;
  if (dwFlags & kFlagFrames) cbFields += 4;
  if (dwFlags & kFlagBytes) cbFields += 4;
  if (dwFlags & kFlagToc) cbFields += kTocEntries;
  if (dwFlags & kFlagQuality) cbFields += 4;
  if (!cursor.Fits(cbFields)) return false;

  m_pData->dwFlags = dwFlags;
  if (dwFlags & kFlagFrames) cursor.ReadBigEndian(4, &m_pData->dwFrames);
  if (dwFlags & kFlagBytes) cursor.ReadBigEndian(4, &m_pData->dwBytes);
  if (dwFlags & kFlagToc) cursor.ReadBytes(m_pData->abToc, kTocEntries);
  if (dwFlags & kFlagQuality) cursor.ReadBigEndian(4, &m_pData->dwQuality);
  NoteTocOrder();
  return true;
}

void CXingHeader::FillAbsentFields(DWORD dwStreamBytes, WORD wFirstFrameLength) {
  if (m_pData == nullptr) return;
  if (!(m_pData->dwFlags & kFlagBytes)) m_pData->dwBytes = dwStreamBytes;
  if (!(m_pData->dwFlags & kFlagFrames)) {
    m_pData->dwFrames = wFirstFrameLength == 0 ? 0 : m_pData->dwBytes / wFirstFrameLength;
  }
  if (!(m_pData->dwFlags & kFlagToc)) {
    for (std::size_t i = 0; i < kTocEntries; ++i) m_pData->abToc[i] = static_cast<BYTE>(i * 256 / 100);
  }
  NoteTocOrder();
}

void CXingHeader::NoteTocOrder() {
  m_bTocInOrder = std::is_sorted(m_pData->abToc, m_pData->abToc + kTocEntries);
  m_dDuration = GetDuration();
  m_bSegmentsInOrder = m_bTocInOrder && m_pData->dwBytes != 0;
  m_dBytes = m_pData->dwBytes;
  for (std::size_t i = 0; i < kTocEntries; ++i) m_adToc[i] = m_pData->abToc[i];
}

double CXingHeader::GetDuration() const {
  const std::optional<WORD> samples = quorvel::mpeg::SamplesPerFrameFor(m_wVersion, m_wLayer);
  // A rate the frame header cannot give (the search never configures one) yields no duration rather
  // than an infinite one.
  if (!samples || m_pData == nullptr || m_nSampleRate <= 0) return 0;
  return static_cast<double>(m_pData->dwFrames) * *samples / m_nSampleRate;
}

int CXingHeader::EntryBelow(double v) const {
  const double* pFirstNotBelow =
      std::partition_point(m_adToc, m_adToc + kTocEntries, [v](double entry) { return entry < v; });
  return static_cast<int>(pFirstNotBelow - m_adToc) - 1;
}

LONG CXingHeader::TimeToByte(float msTime) const {
  if (m_pData == nullptr) return 0;
  const float q = msTime * kTenth;
  const double duration = GetDuration();
  // With no duration every time above 0 lies at the end and 0 at the start (the quotient's infinity and
  // not-a-number, made explicit).
  double p = duration != 0 ? q / duration : (q > 0 ? 100.0 : 0.0);
  if (!(p >= 0)) p = 0;
  if (p > 100) p = 100;
  int i = static_cast<int>(p);
  if (i > 99) i = 99;
  const double a = m_pData->abToc[i];
  const double b = i < 99 ? m_pData->abToc[i + 1] : 256.0;
  const double offset = (a + (p - i) * (b - a)) * m_pData->dwBytes * kOne256th;
  // A byte count above 2^31 can carry the product past the signed range; no reachable position lies there.
  if (offset >= static_cast<double>(kMaxOffset)) return kMaxOffset;
  return static_cast<LONG>(offset);
}

double CXingHeader::ByteToTime(DWORD dwOffset) const {
  if (m_pData == nullptr) return 0;
  // With a byte count of 0 every offset above 0 lies beyond the table and 0 below it (the quotient's
  // infinity and not-a-number, made explicit).
  const bool bKnownBytes = m_pData->dwBytes != 0;
  const double v = bKnownBytes ? OffsetIn256ths(dwOffset) : 0;
  // i is the last entry below v.
  int i = 99;
  if (bKnownBytes && m_bTocInOrder) {
    i = EntryBelow(v);
  } else if (bKnownBytes) {
    while (i >= 0 && !(v > m_pData->abToc[i])) --i;
  } else {
    i = dwOffset > 0 ? 99 : -1;
  }
  return TimeAboveEntry(i, v);
}
