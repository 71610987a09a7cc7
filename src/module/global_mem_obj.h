// A small exported class of the module: only its copy assignment leaves the module, and nothing in
// the module constructs or calls it.
#pragma once

#include "platform/windows_api.h"

class CVXGlobalMemObj {
 public:
  CVXGlobalMemObj& operator=(const CVXGlobalMemObj& other);

 private:
  DWORD m_dwValue;
};
