#include "mpeg/vbri_header.h"

#include <new>

#include "mpeg/byte_cursor.h"
#include "mpeg/frame_header.h"

namespace {

constexpr char kTag[4] = {'V', 'B', 'R', 'I'};
constexpr std::size_t kTagOffset = 36;

}  // namespace

CVbriHeader::~CVbriHeader() { Free(); }

void CVbriHeader::Free() {
  if (m_pData != nullptr) delete[] m_pData->pTable;
  delete m_pData;
  m_pData = nullptr;
  m_dSecondsPerSegment = 0;
  m_bSumsGrow = false;
}

INT CVbriHeader::DecodeSampleRate(const BYTE* pbFrame) {
  // Bytes 1 and 2 hold the version code and the sample-rate index where the frame header word has them;
  // the frame header's own table answers, so there is one table of rates. Byte 3 plays no part.
  const DWORD dwWord = (static_cast<DWORD>(pbFrame[1]) << 16) | (static_cast<DWORD>(pbFrame[2]) << 8);
  return static_cast<INT>(quorvel::mpeg::SampleRateOf(dwWord).value_or(0));
}

INT CVbriHeader::Parse(const BYTE* pbFrame, std::size_t cbFrame) {
  Free();
  m_pData = new (std::nothrow) VbriData{};
  if (m_pData == nullptr || pbFrame == nullptr || cbFrame < 3) return 1;

  m_pData->nSampleRate = DecodeSampleRate(pbFrame);
  if (m_pData->nSampleRate == 0) return 1;

  quorvel::mpeg::ByteCursor cursor(pbFrame, cbFrame);
  if (!cursor.SeekTo(kTagOffset) || !cursor.LooksAt(kTag, sizeof kTag)) return 1;
  cursor.Skip(sizeof kTag);
  DWORD version = 0, delay = 0, quality = 0, bytes = 0, frames = 0;
  DWORD tableSize = 0, scale = 0, entryBytes = 0, entryFrames = 0;
  if (!cursor.ReadBigEndian(2, &version) || !cursor.ReadBigEndian(2, &delay) ||
      !cursor.ReadBigEndian(2, &quality) || !cursor.ReadBigEndian(4, &bytes) ||
      !cursor.ReadBigEndian(4, &frames) || !cursor.ReadBigEndian(2, &tableSize) ||
      !cursor.ReadBigEndian(2, &scale) || !cursor.ReadBigEndian(2, &entryBytes) ||
      !cursor.ReadBigEndian(2, &entryFrames)) {
    return 1;
  }

  // Headers whose entries cannot be read (size 0 or above 4) or whose counts make every conversion
  // meaningless (no frames, no frames per entry) are taken as absent, as is a table cut off by the end
  // of the bytes. Until the table is read whole the record keeps the sample rate alone, so a header
  // taken as absent leaves nothing of itself behind.
  if (entryBytes < 1 || entryBytes > 4 || entryFrames == 0 || frames == 0) return 1;
  const std::size_t cEntries = static_cast<std::size_t>(tableSize) + 1;
  if (!cursor.Fits(cEntries * entryBytes)) return 1;

  INT* pTable = new (std::nothrow) INT[cEntries];
  if (pTable == nullptr) return 1;
  for (std::size_t i = 0; i < cEntries; ++i) {
    DWORD raw = 0;
    cursor.ReadBigEndian(entryBytes, &raw);  // fits: the whole table was proven to above
    // The product wraps in 32 bits, as the table's width says.
    pTable[i] = static_cast<INT>(raw * scale);
  }
  m_pData->nVersion = static_cast<INT>(version);
  m_pData->fDelay = static_cast<float>(delay);
  m_pData->nQuality = static_cast<INT>(quality);
  m_pData->dwBytes = bytes;
  m_pData->dwFrames = frames;
  m_pData->nTableSize = tableSize;
  m_pData->nTableScale = static_cast<INT>(scale);
  m_pData->nEntryBytes = static_cast<INT>(entryBytes);
  m_pData->nEntryFrames = entryFrames;
  m_pData->pTable = pTable;
  m_dSecondsPerSegment = static_cast<double>(frames) * SamplesPerFrame() / m_pData->nSampleRate / cEntries;
  ULONGLONG sum = 0;
  bool bNoneNegative = true;
  for (std::size_t i = 0; i < cEntries; ++i) {
    bNoneNegative = bNoneNegative && pTable[i] >= 0;
    sum += static_cast<DWORD>(pTable[i]);
  }
  m_bSumsGrow = bNoneNegative && sum <= 0xFFFFFFFFu;
  return 0;
}

DWORD CVbriHeader::SamplesPerFrame() const { return m_pData->nSampleRate < 32000 ? 576 : 1152; }

double CVbriHeader::GetDuration() const {
  if (m_pData == nullptr || m_pData->nSampleRate == 0) return 0;
  return static_cast<double>(SamplesPerFrame()) * m_pData->dwFrames / m_pData->nSampleRate;
}

LONG CVbriHeader::TimeToByte(float msTime) const {
  if (m_pData == nullptr || m_pData->pTable == nullptr) return 0;
  const DWORD cEntries = m_pData->nTableSize + 1;
  const double msDuration =
      static_cast<double>(m_pData->dwFrames) * SamplesPerFrame() / m_pData->nSampleRate * 1000;
  // One segment per entry; its length is rounded to single precision (see the top of the header).
  const float msSegment = static_cast<float>(msDuration / cEntries);
  double msTarget = msTime;
  if (msTarget > msDuration) msTarget = static_cast<float>(msDuration);

  // Walk the segments until the one that holds the time has been passed: msSegmentEnd is where it ends,
  // cbSegmentEnd the byte offset of that end, i the entries summed.
  double msSegmentEnd = 0;
  DWORD cbSegmentEnd = 0;
  DWORD i = 0;
  do {
    msSegmentEnd += msSegment;
    cbSegmentEnd += static_cast<DWORD>(m_pData->pTable[i]);
    ++i;
  } while (!(msSegmentEnd > msTarget) && i < cEntries);
  // Rounding of the segment length can leave the running time just short of the end: the whole table.
  if (!(msSegmentEnd > msTarget)) return static_cast<LONG>(cbSegmentEnd);

  // Frames between the time and the segment's end, to the nearest whole frame (halves up), each taken
  // at the segment's average size.
  const double framesPerEntry = m_pData->nEntryFrames;
  const auto framesToEnd =
      static_cast<long long>(framesPerEntry * ((msSegmentEnd - msTarget) / msSegment + 1 / (2 * framesPerEntry)));
  // The frame share is formed in 64 bits so that a large entry cannot overflow it.
  const long long cbShare =
      framesToEnd * m_pData->pTable[i - 1] / static_cast<long long>(m_pData->nEntryFrames);
  return static_cast<LONG>(cbSegmentEnd - static_cast<DWORD>(cbShare));
}

double CVbriHeader::ByteToTime(DWORD dwOffset) const {
  if (m_pData == nullptr || m_pData->pTable == nullptr) return 0;
  // Walk the segments until the one that holds the byte has been passed.
  Walk walk;
  WalkTo(dwOffset, &walk);
  return TimeAt(dwOffset, walk);
}

double CVbriHeader::TimeAt(DWORD dwOffset, const Walk& walk) const {
  if (walk.cbEnd <= dwOffset) return GetDuration();
  // Frames between the byte and the segment's end, to the nearest whole frame (halves up); the time
  // steps back by that many frames' share of the segment.
  const double framesPerEntry = m_pData->nEntryFrames;
  const auto framesToEnd = static_cast<long long>(
      framesPerEntry * (static_cast<double>(walk.cbEnd - dwOffset) / m_pData->pTable[walk.cSummed - 1] +
                        1 / (2 * framesPerEntry)));
  return walk.secondsEnd - (static_cast<double>(framesToEnd) / framesPerEntry) * m_dSecondsPerSegment;
}
