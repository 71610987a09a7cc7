#include "mpeg/vbri_header.h"

#include <array>
#include <cstring>
#include <new>

#include "mpeg/byte_cursor.h"

namespace {

constexpr char kTag[4] = {'V', 'B', 'R', 'I'};
constexpr std::size_t kTagOffset = 36;
constexpr std::size_t kTableOffset = 62;
constexpr INT kSampleRateReserved = 0;

// By version code × 4 + sample-rate index; the rates of the frame header tables.
constexpr std::array<INT, 16> kSampleRates = {
    11025, 12000, 8000,  kSampleRateReserved,  // MPEG-2.5
    kSampleRateReserved, kSampleRateReserved, kSampleRateReserved, kSampleRateReserved,  // reserved
    22050, 24000, 16000, kSampleRateReserved,  // MPEG-2
    44100, 48000, 32000, kSampleRateReserved,  // MPEG-1
};

}  // namespace

CVbriHeader::~CVbriHeader() { Free(); }

void CVbriHeader::Free() {
  if (m_pData != nullptr) delete[] m_pData->pTable;
  delete m_pData;
  m_pData = nullptr;
}

INT CVbriHeader::DecodeSampleRate(const BYTE* pbFrame) {
  const unsigned v = (pbFrame[1] >> 3) & 3u;
  const unsigned r = (pbFrame[2] >> 2) & 3u;
  return kSampleRates[v * 4 + r];
}

INT CVbriHeader::ReadBigEndian(const BYTE* pbFrame, INT size) {
  DWORD value = 0;
  for (INT i = 0; i < size; ++i) value = (value << 8) | pbFrame[m_nPos + i];
  m_nPos += size;
  return static_cast<INT>(value);
}

INT CVbriHeader::Parse(const BYTE* pbFrame, std::size_t cbFrame) {
  m_nPos = 0;
  Free();
  m_pData = new (std::nothrow) VbriData{};
  if (m_pData == nullptr || pbFrame == nullptr || cbFrame < 3) return 1;

  m_pData->nSampleRate = DecodeSampleRate(pbFrame);
  if (m_pData->nSampleRate == kSampleRateReserved) return 1;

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
  m_nPos = static_cast<INT>(cursor.Position());
  for (std::size_t i = 0; i < cEntries; ++i) {
    // The product wraps in 32 bits, as the table's width says.
    const auto raw = static_cast<DWORD>(ReadBigEndian(pbFrame, static_cast<INT>(entryBytes)));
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
  const float g = static_cast<float>(msDuration / cEntries);
  double t = msTime;
  if (t > msDuration) t = static_cast<float>(msDuration);

  double T = 0;
  DWORD B = 0;
  DWORD i = 0;
  do {
    T += g;
    B += static_cast<DWORD>(m_pData->pTable[i]);
    ++i;
  } while (!(T > t) && i < cEntries);
  // Rounding of the segment length can leave the running time just short of the end: the whole table.
  if (!(T > t)) return static_cast<LONG>(B);

  const double frames = m_pData->nEntryFrames;
  const auto k = static_cast<long long>(frames * ((T - t) / g + 1 / (2 * frames)));
  // The frame share is formed in 64 bits so that a large entry cannot overflow it.
  const long long share = k * m_pData->pTable[i - 1] / static_cast<long long>(m_pData->nEntryFrames);
  return static_cast<LONG>(B - static_cast<DWORD>(share));
}

double CVbriHeader::ByteToTime(DWORD dwOffset) const {
  if (m_pData == nullptr || m_pData->pTable == nullptr) return 0;
  const DWORD cEntries = m_pData->nTableSize + 1;
  const double h = static_cast<double>(m_pData->dwFrames) * SamplesPerFrame() / m_pData->nSampleRate / cEntries;

  DWORD B = 0;
  double T = 0;
  DWORD i = 0;
  do {
    B += static_cast<DWORD>(m_pData->pTable[i]);
    ++i;
    T += h;
  } while (B <= dwOffset && i < cEntries);
  // Bytes after the stream the table covers play at its end.
  if (B <= dwOffset) return GetDuration();

  const double frames = m_pData->nEntryFrames;
  const auto k = static_cast<long long>(frames * (static_cast<double>(B - dwOffset) / m_pData->pTable[i - 1] +
                                                  1 / (2 * frames)));
  return T - (static_cast<double>(k) / frames) * h;
}
