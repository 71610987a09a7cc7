/*
 * Runs the same open-and-connect sequence with the graph, sink, filter and pin held as separate
 * references. Open fills those members step by step and Connect then joins the pin to the sink, so
 * it needs a successful Open. After a failure, whatever was already created stays in the members
 * until the destructor releases it.
 */
#include "source_session.h"

#include "filter/mpeg_source_control.h"
#include "host/media_types.h"
#include "host/pin_connection.h"
#include "hresult_text.h"

namespace quorvel::cli {

// Decodes strictly and writes *pWide only when the whole string is valid, so a failure leaves the
// caller's string alone.
bool Utf8ToWide(const std::string& utf8, std::wstring* pWide) {
  std::wstring out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    unsigned cMore = 0;
    char32_t c = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      cMore = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      cMore = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      cMore = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    // Checks that the last continuation byte exists before the loop reads it; a sequence cut off
    // by the end of the string is refused.
    if (i + cMore >= utf8.size()) return false;
    for (unsigned k = 1; k <= cMore; ++k) {
      const auto n = static_cast<unsigned char>(utf8[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = (c << 6) | (n & 0x3F);
    }
    // The smallest value that each length may encode, indexed by the count of continuation bytes.
    // C0 80 decodes to 0, below 0x80, and is refused as overlong; surrogates and values above
    // 0x10FFFF fail too.
    constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[cMore] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0x10000) {
        // Splits the value into a surrogate pair: 0x1F600 leaves 0xF600, which gives 0xD83D and
        // 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
      } else {
        out.push_back(static_cast<wchar_t>(c));
      }
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += cMore + 1;
  }
  *pWide = std::move(out);
  return true;
}

SourceSession::~SourceSession() {
  // The graph stops and disconnects everything before the last references go.
  m_graph.Reset();
  // The pin's references go before the filter's, and the filter's goes here in the body, before
  // the destruction of m_module can unload its code.
  m_pinSeeking.Reset();
  m_pin.Reset();
  m_sink.Reset();
  m_filter.Reset();
}

HRESULT SourceSession::Open(const SessionOptions& options, std::string* pWhy) {
  std::wstring wideName;
  if (!Utf8ToWide(options.fileUtf8, &wideName)) {
    *pWhy = "the name is not valid UTF-8";
    return E_INVALIDARG;
  }
  HRESULT hr = host::CHostGraph::Create(m_graph.Put());
  if (SUCCEEDED(hr)) hr = host::CSinkFilter::Create(options.sink, m_sink.Put());
  if (FAILED(hr)) {
    *pWhy = "cannot create the host: " + HresultText(hr);
    return hr;
  }
  hr = CreateSourceFilter(options.modulePath, &m_module, m_filter.Put(), pWhy);
  if (FAILED(hr)) return hr;

  // Must precede Load, so that the setting is already known when the file is opened.
  if (options.bKeepStop) {
    ComRef<IMpegSourceControl> control = m_filter.As<IMpegSourceControl>(IID_IMpegSourceControl);
    if (!control) {
      *pWhy = "the filter has no IMpegSourceControl";
      return E_NOINTERFACE;
    }
    control->SetKeepStop(true);
  }
  hr = m_graph->AddFilter(m_filter.Get(), L"source");
  if (SUCCEEDED(hr)) hr = m_graph->AddFilter(m_sink.Get(), L"sink");
  if (FAILED(hr)) {
    *pWhy = "cannot build the graph: " + HresultText(hr);
    return hr;
  }
  ComRef<IFileSourceFilter> source = m_filter.As<IFileSourceFilter>(IID_IFileSourceFilter);
  if (!source) {
    *pWhy = "the filter has no IFileSourceFilter";
    return E_NOINTERFACE;
  }
  hr = source->Load(wideName.c_str(), options.pLoadType);
  // E_FAIL does not tell an unopenable file from one without a stream, so the message names both.
  if (FAILED(hr)) {
    *pWhy = (hr == E_FAIL ? std::string("cannot open it or find an MPEG audio stream in it")
                          : "the filter refused it") +
            " (" + HresultText(hr) + ")";
    return hr;
  }
  // The pin is looked up only now because it is expected to exist once a file is loaded.
  m_pin = ComRef<IPin>(host::FindPinByDirection(m_filter.Get(), PINDIR_OUTPUT));
  if (!m_pin) {
    *pWhy = "the filter has no output pin after loading";
    return E_UNEXPECTED;
  }
  // Not checked: a pin without IMediaSeeking leaves this null and Open still succeeds, so users of
  // it must test it.
  m_pinSeeking = m_pin.As<IMediaSeeking>(IID_IMediaSeeking);
  return S_OK;
}

HRESULT SourceSession::Connect(std::string* pWhy) {
  // The null type leaves the choice to the two pins.
  HRESULT hr = m_graph->ConnectDirect(m_pin.Get(), m_sink->InputPin(), nullptr);
  if (FAILED(hr)) {
    AM_MEDIA_TYPE proposed = {};
    proposed.majortype = MEDIATYPE_Audio;
    proposed.subtype = host::WaveFormatSubtype(0x55);
    proposed.formattype = FORMAT_WaveFormatEx;
    proposed.bFixedSizeSamples = TRUE;
    proposed.lSampleSize = 1;
    // The second attempt is made only if the sink accepts the proposed type; otherwise the first
    // failure stands.
    if (SUCCEEDED(m_sink->SetProposedTypes(&proposed, 1))) {
      const HRESULT hrRetry = m_graph->ConnectDirect(m_pin.Get(), m_sink->InputPin(), nullptr);
      if (SUCCEEDED(hrRetry)) hr = hrRetry;
    }
  }
  if (FAILED(hr)) *pWhy = "cannot connect the filter's pin: " + HresultText(hr);
  return hr;
}

}  // namespace quorvel::cli
