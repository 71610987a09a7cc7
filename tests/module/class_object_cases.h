// The class-object rules every DllGetClassObject here follows, checked on a table of cases: the class
// factory template's (with a test table) and the built module's (with the filter's class).
#pragma once

#include <initializer_list>

#include <gtest/gtest.h>

#include "platform/windows_api.h"

namespace quorvel::test {

struct ClassObjectCase {
  const char* what;
  GUID clsid;
  IID iid;
  HRESULT expected;
};

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);

// A class object comes with the caller's one reference; an interface it lacks leaves the out pointer as it
// was; any other failure clears it.
inline void ExpectClassObjects(GetClassObjectFn getClassObject, std::initializer_list<ClassObjectCase> cases) {
  for (const ClassObjectCase& c : cases) {
    int sentinelTarget = 0;
    void* const sentinel = &sentinelTarget;
    void* out = sentinel;
    EXPECT_EQ(getClassObject(c.clsid, c.iid, &out), c.expected) << c.what;
    if (c.expected == E_NOINTERFACE) {
      EXPECT_EQ(out, sentinel) << c.what << ": the out pointer is not touched";
    } else if (SUCCEEDED(c.expected)) {
      ASSERT_NE(out, nullptr) << c.what;
      ASSERT_NE(out, sentinel) << c.what;
      EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u) << c.what << ": one reference, the caller's";
    } else {
      EXPECT_EQ(out, nullptr) << c.what;
    }
  }
}

}  // namespace quorvel::test
