// Monotonic clocks: the performance counter (nanoseconds), and milliseconds since an arbitrary start.
#pragma once

#include "platform/native/base/win_types.h"

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();
