// The COM and DirectShow stand-ins of the native build, gathered for platform/windows_api.h.
#pragma once

#include "platform/native/win_types.h"
#include "platform/native/hresult_codes.h"
#include "platform/native/guid_constants.h"
#include "platform/native/com_interfaces.h"
#include "platform/native/task_memory.h"
#include "platform/native/audio_formats.h"
#include "platform/native/dshow_types.h"
#include "platform/native/dshow_interfaces.h"
#include "platform/native/kernel_object.h"
#include "platform/native/critical_section.h"
#include "platform/native/interlocked.h"
#include "platform/native/wait_api.h"
#include "platform/native/thread_api.h"
#include "platform/native/clock_api.h"
#include "platform/native/module_api.h"
#include "platform/native/com_init.h"
