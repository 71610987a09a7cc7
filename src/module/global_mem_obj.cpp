#include "module/global_mem_obj.h"

#ifndef _WIN32
// Natively the export list lets only the module's five names out; this one must be visible to reach it.
__attribute__((visibility("default")))
#endif
CVXGlobalMemObj& CVXGlobalMemObj::operator=(const CVXGlobalMemObj& other) {
  m_dwValue = other.m_dwValue;
  return *this;
}
