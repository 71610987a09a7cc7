// The one way into the platform's API for every file outside src/platform.
//
// Code above this layer is written against the Windows names only. In the Windows build they come from
// the system's SDK headers; in the native build from our own stand-ins in native/, which implement just
// what this system relies on, with the Windows values and layouts.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>
#include <amvideo.h>
#include <control.h>
#include <evcode.h>
#include <vfwmsgs.h>
#include <fcntl.h>
#include <io.h>
#else
#include "platform/native/base/win_types.h"
#include "platform/native/files/file_api.h"
#include "platform/native/native_api.h"
#endif
