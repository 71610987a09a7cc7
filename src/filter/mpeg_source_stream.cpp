#include "filter/mpeg_source_stream.h"

#include <algorithm>

#include "baseclasses/audio_media_type.h"
#include "filter/mpeg_source_filter.h"
#include "mpeg/frame_header.h"

namespace {

// Media subtypes in the FOURCC form of their format tags, {0000xxxx-0000-0010-8000-00AA00389B71}.
constexpr GUID SubtypeOfTag(WORD wTag) {
  return {wTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

constexpr WORD kTagMpegLayer3 = WAVE_FORMAT_MPEGLAYER3;
constexpr WORD kTagMpeg1 = WAVE_FORMAT_MPEG;
constexpr WORD kTagPcm = WAVE_FORMAT_PCM;
constexpr GUID kSubtypeMpegLayer3 = SubtypeOfTag(kTagMpegLayer3);
constexpr GUID kSubtypeMpeg1 = SubtypeOfTag(kTagMpeg1);

// Fields of the frame header word, as the decoders lay them out.
using quorvel::mpeg::kLayer1;
using quorvel::mpeg::kLayer2;
using quorvel::mpeg::kLayer3;
using quorvel::mpeg::kVersionMpeg1;
using quorvel::mpeg::LayerCode;
using quorvel::mpeg::VersionCode;

// nBlockAlign of the MPEG-1 format block at 32 and 48 kHz, where unpadded frames all have one length:
// bitrate * 144 / sample rate, the bytes of a 1152-sample frame (1152 / 8 bits per byte), which is the
// block a decoder reading this layout expects. Layer I carries the same figure.
constexpr DWORD kFrameLengthFactor = 144;

constexpr LONG kBuffers = 4;
constexpr LONG kDefaultBufferBytes = 8192;

}  // namespace

CMpegSourceStream::CMpegSourceStream(HRESULT* phr, CMpegSourceFilter* pOwner, LPCWSTR pPinName)
    : CSourceStream(nullptr, phr, pOwner, pPinName),
      CSourceSeeking(nullptr, static_cast<IPin*>(this), phr, &m_csSeekLock),
      m_pOwner(pOwner),
      m_rtNextSample(0),
      m_rtStreamPos(0),
      m_bReposition(false),
      m_rtSegmentStart(0),
      m_rtPeriodStop(0),
      m_bExactPositions(false),
      m_ePeriod(PeriodState::Pushing),
      m_cChanges(0),
      m_bEndOfStreamHeld(false),
      m_Attention{true, false, false, false},
      m_bResumeAtByte(false),
      m_qwResumeByte(0),
      m_qwOpenedSize(0),
      m_bFailurePosted(false),
      m_cbRefused(0),
      m_rtRefusedLength(0) {}

CMpegSourceStream::~CMpegSourceStream() = default;

STDMETHODIMP CMpegSourceStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_IMediaSeeking)) return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMpegSourceStream::GetMediaType(CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  CMpegAudioReader& reader = m_pOwner->Reader();

  if (!reader.HasSyncWord()) {
    if (IsPcmType(m_mt)) return pMediaType->Set(m_mt);
    // Without a connected type the pin offers the format the host gave at Load. A PCM block carries no
    // extra bytes, so cbSize is 0 whatever the host's block announced.
    auto* pwfx = reinterpret_cast<WAVEFORMATEX*>(pMediaType->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (pwfx == nullptr) return E_OUTOFMEMORY;
    if (const WAVEFORMATEX* pPcm = reader.GetPcmFormat(); pPcm != nullptr) {
      *pwfx = *pPcm;
    } else {
      *pwfx = WAVEFORMATEX{};
    }
    pwfx->wFormatTag = kTagPcm;
    pwfx->cbSize = 0;
    pMediaType->SetType(&MEDIATYPE_Audio);
    pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
    return CreateAudioMediaType(pwfx, pMediaType, FALSE);
  }

  const DWORD dwHeader = reader.GetFrameHeader();
  WORD wChannels = 0;
  DWORD dwSampleRate = 0;
  reader.GetChannels(&wChannels);
  reader.GetSampleRate(&dwSampleRate);

  if (LayerCode(dwHeader) == kLayer3) {
    MPEGLAYER3WAVEFORMAT wf{};
    DWORD dwBitrate = 0;
    WORD wFrameLength = 0;
    reader.GetBitrate(&dwBitrate);
    reader.GetFrameLength(&wFrameLength);
    wf.wfx.wFormatTag = kTagMpegLayer3;
    wf.wfx.nChannels = wChannels;
    wf.wfx.nSamplesPerSec = dwSampleRate;
    wf.wfx.nAvgBytesPerSec = dwBitrate >> 3;
    wf.wfx.nBlockAlign = 1;
    wf.wfx.wBitsPerSample = 0;
    wf.wfx.cbSize = sizeof(MPEGLAYER3WAVEFORMAT) - sizeof(WAVEFORMATEX);
    wf.wID = MPEGLAYER3_ID_MPEG;
    wf.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
    wf.nBlockSize = wFrameLength;
    wf.nFramesPerBlock = 1;
    wf.nCodecDelay = 0;
    return CreateAudioMediaType(&wf.wfx, pMediaType, TRUE);
  }

  // Layers I and II are described only for MPEG-1; the other versions get no type of ours, but in the
  // default-source role, where the graph builder hands us tagged files of every version.
  const bool bMpeg1 = VersionCode(dwHeader) == kVersionMpeg1;
  if (!bMpeg1 && !m_pOwner->DefaultSourceRole()) return E_FAIL;
  if (LayerCode(dwHeader) != kLayer1 && LayerCode(dwHeader) != kLayer2) return E_FAIL;

  MPEG1WAVEFORMAT wf{};
  DWORD dwBitrate = 0;
  reader.GetBitrate(&dwBitrate);
  wf.wfx.wFormatTag = kTagMpeg1;
  wf.wfx.nChannels = wChannels;
  wf.wfx.nSamplesPerSec = dwSampleRate;
  wf.wfx.nAvgBytesPerSec = dwBitrate >> 3;
  wf.wfx.nBlockAlign = (dwSampleRate == 32000 || dwSampleRate == 48000)
                           ? static_cast<WORD>(dwBitrate * kFrameLengthFactor / dwSampleRate)
                           : 1;
  wf.wfx.wBitsPerSample = 0;
  wf.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  wf.fwHeadLayer = LayerCode(dwHeader) == kLayer1 ? ACM_MPEG_LAYER1 : ACM_MPEG_LAYER2;
  wf.dwHeadBitrate = dwBitrate;
  wf.fwHeadMode = wChannels == 2 ? ACM_MPEG_STEREO : ACM_MPEG_SINGLECHANNEL;
  wf.fwHeadModeExt = 0;
  wf.wHeadEmphasis = 0;
  wf.fwHeadFlags = bMpeg1 ? ACM_MPEG_ID_MPEG1 : 0;
  wf.dwPTSLow = 0;
  wf.dwPTSHigh = 0;
  return CreateAudioMediaType(&wf.wfx, pMediaType, TRUE);
}

HRESULT CMpegSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsEqualGUID(pMediaType->majortype, MEDIATYPE_Audio)) return E_INVALIDARG;
  CMpegAudioReader& reader = m_pOwner->Reader();
  if (reader.HasSyncWord() && !IsEqualGUID(pMediaType->subtype, kSubtypeMpegLayer3)) {
    const DWORD dwHeader = reader.GetFrameHeader();
    const bool bLayerIorII = LayerCode(dwHeader) == kLayer1 || LayerCode(dwHeader) == kLayer2;
    const bool bDescribed = VersionCode(dwHeader) == kVersionMpeg1 || m_pOwner->DefaultSourceRole();
    if (!bLayerIorII || !bDescribed || !IsEqualGUID(pMediaType->subtype, kSubtypeMpeg1)) return E_INVALIDARG;
  }
  if (!IsEqualGUID(pMediaType->formattype, FORMAT_WaveFormatEx)) return E_INVALIDARG;
  return S_OK;
}

HRESULT CMpegSourceStream::SetMediaType(const CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  const HRESULT hr = CSourceStream::SetMediaType(pMediaType);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CMpegSourceStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
  CAutoLock lock(m_pFilter->pStateLock());

  pRequest->cBuffers = kBuffers;
  pRequest->cbBuffer = kDefaultBufferBytes;
  pRequest->cbAlign = 1;
  pRequest->cbPrefix = 0;
  // A PCM connection gets a quarter of a second per buffer. A block too short to hold the format, or a
  // format whose quarter second is no byte at all, falls back to the fixed size.
  if (IsPcmType(m_mt) && m_mt.pbFormat != nullptr && m_mt.cbFormat >= sizeof(WAVEFORMATEX)) {
    const auto* pwfx = reinterpret_cast<const WAVEFORMATEX*>(m_mt.pbFormat);
    const ULONGLONG cbSecond = static_cast<ULONGLONG>(pwfx->nSamplesPerSec) * pwfx->nBlockAlign;
    // A second that does not fit 32 bits is no format any device plays; its buffers are the fixed size.
    const DWORD dwQuarterSecond =
        cbSecond > 0xFFFFFFFFu ? static_cast<DWORD>(kDefaultBufferBytes) : static_cast<DWORD>(cbSecond >> 2);
    if (dwQuarterSecond != 0) {
      const DWORD dwBlock = std::max<DWORD>(1, pwfx->nBlockAlign);
      // Every buffer holds whole sample frames (at least one), so no sample but the file's last splits a
      // frame: a quarter second at a rate not divisible by 4, or of 24-bit audio, is cut to whole blocks.
      pRequest->cbBuffer = static_cast<LONG>(std::max(dwBlock, dwQuarterSecond - dwQuarterSecond % dwBlock));
      // Allocators align memory only to powers of two, and 24-bit or 6-channel blocks (6, 18 bytes) are
      // none; the largest power of two that divides the block serves, and is the block itself where it
      // is one.
      pRequest->cbAlign = static_cast<LONG>(dwBlock & (~dwBlock + 1));
    }
  }

  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}
