// Live-object counting for the module: every object of the base classes (filters, pins, enumerators,
// class factories) counts itself here for its whole life, so that DllCanUnloadNow can tell whether any
// of them is still alive.
#pragma once

#include <atomic>

#include "platform/windows_api.h"

class CBaseObject {
 public:
  // The name is for diagnostics only and may be null; it is not copied.
  explicit CBaseObject(LPCWSTR pName);
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  // Number of objects of the base classes alive in this module.
  static LONG ObjectsActive();

 protected:
  ~CBaseObject();

 private:
  static std::atomic<LONG> m_cObjects;
  LPCWSTR m_pName;
};
