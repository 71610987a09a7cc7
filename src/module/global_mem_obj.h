// A small exported class of the module: only its copy assignment leaves the module, and nothing in
// the module constructs or calls it. It stays because programs built against earlier releases of this
// module may import that decorated name, and the loader refuses a module that lacks a name it imports.
#pragma once

#include "platform/windows_api.h"

class CVXGlobalMemObj {
 public:
  CVXGlobalMemObj& operator=(const CVXGlobalMemObj& other);

 private:
  DWORD m_dwValue;
};
