/*
 * Opens one MPEG audio or PCM file through the source filter, wires the filter's pin to the host's
 * sink, and turns failures along the way into text for the command. Open has to succeed before
 * Connect: it creates the filter, applies the options, builds the host graph and loads the file,
 * and Connect then works on the pin and sink held by m_playback. When a load fails, the filter's
 * own error sentence is weighed against a second, direct reading of the file.
 */
#include "source_graph.h"

#include "quorvel/mpeg_source_control.h"
#include "riff_hint.h"
#include "host/media_types.h"
#include "hresult_text.h"
#include "cli_args.h"
#include "output_check.h"
#include "reader/mpeg_audio_reader.h"

namespace quorvel::cli {

// The type borrows pFormat, so it must not go to FreeMediaType, which would free the caller's
// block. Only the plain WAVEFORMATEX is covered, not extra bytes announced by its cbSize. A sample
// is one block: 16-bit stereo gives lSampleSize 4.
AM_MEDIA_TYPE PcmLoadType(WAVEFORMATEX* pFormat) {
  AM_MEDIA_TYPE mt = {};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = pFormat->nBlockAlign;
  mt.cbFormat = sizeof(WAVEFORMATEX);
  mt.pbFormat = reinterpret_cast<BYTE*>(pFormat);
  return mt;
}

std::string StreamStartProblem(const StreamStartResult& result) {
  // What the number means depends on the error: the position of a failed read or move, the limit
  // of the reader's reach, or the count of bytes searched.
  const std::string at = std::to_string(result.qwByte);
  switch (result.eError) {
    case StreamStartError::None: return {};
    case StreamStartError::ReadFailed: return "read failed at byte " + at + ": " + HresultText(result.ToHresult());
    case StreamStartError::SizeUnknown: return "cannot tell the file's size: " + HresultText(result.ToHresult());
    case StreamStartError::MoveFailed:
      return "cannot move to byte " + at + ": " + HresultText(result.ToHresult());
    case StreamStartError::BeyondReach: return "no MPEG audio stream found before byte " + at + ", the reader's reach";
    case StreamStartError::NoFramePair:
      return "no MPEG audio stream found (no frame pair in the first " + at + " bytes)";
    case StreamStartError::FileChanged: return "the file changed";
  }
  // Reached only by a value that no case above names.
  return "no MPEG audio stream found";
}

std::string LoadErrorSentence(IBaseFilter* pFilter) {
  host::ComPtr<ISupportErrorInfo> support;
  if (FAILED(pFilter->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(support.Put()))) ||
      support->InterfaceSupportsErrorInfo(IID_IFileSourceFilter) != S_OK) {
    return {};
  }
  host::ComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the thread's error object and clears it, so a second call finds
  // nothing. Having none is S_FALSE, a success code, hence the test against S_OK.
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
  BSTR bstrDescription = nullptr;
  if (FAILED(info->GetDescription(&bstrDescription)) || bstrDescription == nullptr) return {};
  std::string sentence = WideToUtf8(std::wstring(bstrDescription, SysStringLen(bstrDescription)));
  SysFreeString(bstrDescription);
  // The command's lines are clauses: no capital to open it, no full stop to end it.
  while (!sentence.empty() && (sentence.back() == '.' || sentence.back() == '\n' || sentence.back() == '\r')) {
    sentence.pop_back();
  }
  if (!sentence.empty() && sentence[0] >= 'A' && sentence[0] <= 'Z') sentence[0] = static_cast<char>(sentence[0] - 'A' + 'a');
  return sentence;
}

std::string SourceFileProblem(const std::string& fileUtf8, bool bPcm) {
  const std::optional<std::wstring> wide = PathToWide(fileUtf8);
  if (!wide || wide->empty()) return "no usable file name";
  CMpegAudioReader reader;
  if (!reader.Open(wide->c_str())) return OpenFailureText(fileUtf8, GetLastError());
  // PCM needs no frame search, so for it only a failed open is looked for.
  const StreamStartResult result = bPcm ? StreamStartResult{} : reader.FindStreamStart();
  reader.Close();
  if (result.eError == StreamStartError::NoFramePair) {
    return NoStreamText(fileUtf8) + " (no frame pair in the first " + std::to_string(result.qwByte) + " bytes)";
  }
  return StreamStartProblem(result);
}

SourceGraph::~SourceGraph() {
  // The graph stops and disconnects everything before the last references go.
  m_playback.Close();
}

HRESULT SourceGraph::Open(const GraphOptions& options, std::string* pWhy) {
  // Names of MAX_PATH characters or more go in their "\\?\" form, which the file calls take at any
  // length (Windows); the filter keeps the name as given and opens it again by it.
  const std::optional<std::wstring> wideName = PathToWide(options.fileUtf8);
  if (!wideName || wideName->empty()) {
    *pWhy = "the file name is not valid UTF-8";
    return E_INVALIDARG;
  }
  host::ComPtr<IBaseFilter> filter;
  HRESULT hr = CreateSourceFilter(options.modulePath, &m_module, filter.Put(), pWhy);
  if (FAILED(hr)) return hr;

  // Both options are set before Load further down, and a filter lacking the interface for a
  // requested option fails the whole Open.
  if (options.bKeepStop) {
    host::ComPtr<IMpegSourceControl> control = filter.As<IMpegSourceControl>(IID_IMpegSourceControl);
    if (!control) {
      *pWhy = "the filter has no IMpegSourceControl";
      return E_NOINTERFACE;
    }
    control->SetKeepStop(true);
  }
  if (options.bExactTiming) {
    host::ComPtr<IMpegSourceTiming> timing = filter.As<IMpegSourceTiming>(IID_IMpegSourceTiming);
    if (!timing) {
      *pWhy = "the filter has no IMpegSourceTiming (exact timing)";
      return E_NOINTERFACE;
    }
    timing->SetExactTiming(true);
  }
  hr = m_playback.SetSource(filter.Get());
  if (SUCCEEDED(hr)) hr = m_playback.Build(options.sink);
  if (FAILED(hr)) {
    // Tells the two failures apart: with both sink and graph present, the host was created and
    // only building it failed.
    const bool bMade = m_playback.Sink() != nullptr && m_playback.Graph() != nullptr;
    *pWhy = (bMade ? "cannot build the graph: " : "cannot create the host: ") + HresultText(hr);
    return hr;
  }
  hr = m_playback.Load(wideName->c_str(), options.pLoadType);
  if (hr == E_NOINTERFACE) {
    *pWhy = "the filter has no IFileSourceFilter";
  } else if (hr == VFW_E_NOT_FOUND) {
    *pWhy = "the filter has no output pin after loading";
    hr = E_UNEXPECTED;
  } else if (FAILED(hr)) {
    // The filter's own sentence, where it left one; a folder and a WAV file get the command's words.
    const std::string sentence = LoadErrorSentence(filter.Get());
    const std::string problem = SourceFileProblem(options.fileUtf8, options.pLoadType != nullptr);
    static constexpr char kNoStream[] = "no MPEG audio stream found";
    if (!sentence.empty() && problem != "is a directory") {
      *pWhy = sentence;
      const std::string hint = NoStreamText(options.fileUtf8);
      // sizeof counts the closing null, so the offset is 27 + 1 = 28: the 26 characters of
      // kNoStream and the two after them are dropped, and the rest of the hint is appended after
      // "; ".
      if (sentence.starts_with(kNoStream) && hint.size() > sizeof kNoStream + 1) *pWhy += "; " + hint.substr(sizeof kNoStream + 1);
    } else {
      *pWhy = hr == E_FAIL && !problem.empty() ? problem : "the filter refused it: " + HresultText(hr);
    }
  }
  return hr;
}

HRESULT SourceGraph::Connect(std::string* pWhy) {
  HRESULT hr = m_playback.Connect();
  if (FAILED(hr)) {
    // The proposed type has no format block: cbFormat stays 0 and pbFormat null.
    AM_MEDIA_TYPE proposed = {};
    proposed.majortype = MEDIATYPE_Audio;
    proposed.subtype = host::WaveFormatSubtype(0x55);
    proposed.formattype = FORMAT_WaveFormatEx;
    proposed.bFixedSizeSamples = TRUE;
    proposed.lSampleSize = 1;
    if (SUCCEEDED(m_playback.Sink()->SetProposedTypes(&proposed, 1))) {
      const HRESULT hrRetry = m_playback.Connect();
      // Only a successful retry replaces hr; if both attempts fail, the first one's error is
      // reported.
      if (SUCCEEDED(hrRetry)) hr = hrRetry;
    }
  }
  if (FAILED(hr)) *pWhy = "cannot connect the filter's pin: " + HresultText(hr);
  return hr;
}

}  // namespace quorvel::cli
