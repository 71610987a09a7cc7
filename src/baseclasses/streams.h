// All of the base classes at once.
//
// The constructors take the arguments, in the order, that filters written for the DirectShow base
// classes pass them: the object's name first, then its owner, lock and HRESULT to report into. Object
// names are LPCWSTR in both builds, so a filter written for the UNICODE Windows build passes its LPCTSTR
// names unchanged; they are for diagnostics only and may be null. Objects start with no reference;
// whoever creates one takes the first (AddRef, or a QueryInterface through NonDelegatingQueryInterface).
// The IUnknown forwarding that every class with interfaces of its own writes is shown in unknown.h.
#pragma once

#include "baseclasses/am_thread.h"
#include "baseclasses/audio_media_type.h"
#include "baseclasses/base_filter.h"
#include "baseclasses/base_object.h"
#include "baseclasses/base_output_pin.h"
#include "baseclasses/base_pin.h"
#include "baseclasses/co_task_string.h"
#include "baseclasses/crit_sec.h"
#include "baseclasses/enum_media_types.h"
#include "baseclasses/enum_pins.h"
#include "baseclasses/filter_setup.h"
#include "baseclasses/media_type.h"
#include "baseclasses/reference_time.h"
#include "baseclasses/setup_data.h"
#include "baseclasses/source_base.h"
#include "baseclasses/source_seeking_base.h"
#include "baseclasses/source_stream_base.h"
#include "baseclasses/unknown.h"
