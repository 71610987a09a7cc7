// A module with its own copy of the platform, as the product module has: it hands out handles made by
// its copy, for the host's copy to use.
#include "platform/windows_api.h"

extern "C" __attribute__((visibility("default"))) HANDLE QuorvelTestModuleCreateEvent(BOOL manualReset) {
  return CreateEventW(nullptr, manualReset, FALSE, nullptr);
}

extern "C" __attribute__((visibility("default"))) DWORD QuorvelTestModuleWait(HANDLE handle, DWORD milliseconds) {
  return WaitForSingleObject(handle, milliseconds);
}
