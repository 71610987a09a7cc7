// The module's classes and their registration data, which both registration and unregistration read:
// the filter, and the same filter in its default-source role, a class key only (no mapper entry, so
// nothing but a "Source Filter" value that names it ever picks it).
#include "baseclasses/class_factory.h"
#include "quorvel/mpeg_source_control.h"
#include "filter/default_source_class.h"
#include "filter/mpeg_source_filter.h"
#include "module/module_names.h"

namespace {

// The mapper's pin record names are writable strings; these are never written.
WCHAR g_wszOutputPin[] = L"Output";

const AMOVIESETUP_PIN sudOutputPin[] = {{
    g_wszOutputPin,  // strName
    FALSE,           // bRendered
    TRUE,            // bOutput
    FALSE,           // bZero
    FALSE,           // bMany
    &CLSID_NULL,     // clsConnectsToFilter
    L"Input",        // strConnectsToPin
    0,               // nMediaTypes
    nullptr,         // lpMediaType
}};

const AMOVIESETUP_FILTER sudMpegSourceFilter = {
    &CLSID_MpegSourceFilter,      // clsID
    QUORVEL_FILTER_NAME,          // strName
    MERIT_UNLIKELY,               // dwMerit, 0x00400000
    1,                            // nPins
    sudOutputPin,                 // lpPin
};

}  // namespace

extern const CFactoryTemplate g_Templates[] = {{
    QUORVEL_FILTER_NAME,                 // m_Name
    &CLSID_MpegSourceFilter,             // m_ClsID
    CMpegSourceFilter::CreateInstance,   // m_lpfnNew
    nullptr,                             // m_lpfnInit
    &sudMpegSourceFilter,                // m_pAMovieSetup_Filter
}, {
    QUORVEL_DEFAULT_SOURCE_NAME,                      // m_Name
    &CLSID_MpegDefaultSource,                         // m_ClsID
    CMpegSourceFilter::CreateDefaultSourceInstance,   // m_lpfnNew
    nullptr,                                          // m_lpfnInit
    nullptr,                                          // m_pAMovieSetup_Filter
}};
extern const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
