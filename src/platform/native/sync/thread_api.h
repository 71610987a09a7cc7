// Windows threads over POSIX threads: creation, identity, exit codes and priorities.
//
// A thread's handle is signalled only once the thread has ended completely (the first satisfied wait
// joins it), so that a caller may unload the code the thread ran as soon as its wait returns.
//
// Priorities: the value set is what GetThreadPriority reports. The thread's scheduling weight follows it
// where the system lets it: each level moves the thread's nice value from the one it started with
// (above normal -2, highest -4, time critical -10; below normal +2, lowest +4, idle to the weakest).
// Where raising is not permitted (no CAP_SYS_NICE, RLIMIT_NICE too low), the thread is raised as far as
// the limit allows, or stays as it is; the call still succeeds, as a hint that cannot be honoured.
#pragma once

#include "platform/native/base/kernel_object.h"
#include "platform/native/base/win_types.h"
#include "platform/native/sync/wait_api.h"

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID lpThreadParameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x4
#define STILL_ACTIVE 259u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// The stack size and attributes are not used; CREATE_SUSPENDED holds the thread until ResumeThread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// The previous suspend count, or (DWORD)-1 for a handle that names no thread.
DWORD ResumeThread(HANDLE hThread);
// STILL_ACTIVE while the thread runs, then the value its start routine returned.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
// Accepts the seven THREAD_PRIORITY_* levels; other values give FALSE and ERROR_INVALID_PARAMETER.
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);
