// All of the base classes at once.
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
#include "baseclasses/media_type.h"
#include "baseclasses/setup_data.h"
#include "baseclasses/source_base.h"
#include "baseclasses/source_seeking_base.h"
#include "baseclasses/source_stream_base.h"
#include "baseclasses/unknown.h"
