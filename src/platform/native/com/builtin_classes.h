// The classes the platform provides itself (the filter mappers and the memory allocator), which
// CoGetClassObject finds before it looks in the registry. Their table lives above com/, beside the
// classes (native/builtin_classes.cpp), so that COM activation needs none of their headers.
#pragma once

#include "platform/native/com/com_interfaces.h"

namespace quorvel::platform {

// Test seam: while disabled, a built-in class cannot be created (REGDB_E_CLASSNOTREG), as on a system
// that lacks it.
void SetBuiltinClassEnabled(REFCLSID rclsid, bool enabled);

namespace detail {

// False when rclsid is no built-in class; otherwise true, with the class object's answer in result.
bool GetBuiltinClassObject(REFCLSID rclsid, REFIID riid, void** ppv, HRESULT& result);

}  // namespace detail

}  // namespace quorvel::platform
