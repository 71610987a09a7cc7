// Apartment entry and exit results, per thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/windows_api.h"

namespace {

enum Call { kSta, kMta, kUninit };

struct Step {
  Call call;
  HRESULT result;  // for kUninit: unused
};

struct Sequence {
  const char* what;
  std::vector<Step> steps;
  APTTYPE finalType;
};

// CoUninitialize returns nothing, so S_OK stands in for its result and the test skips the
// comparison for that step.
HRESULT Perform(Call call) {
  switch (call) {
    case kSta: return CoInitialize(nullptr);
    case kMta: return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    case kUninit: CoUninitialize(); return S_OK;
  }
  return E_FAIL;
}

TEST(ComInit, ResultsPerThread) {
  const Sequence sequences[] = {
      {"first call", {{kMta, S_OK}}, APTTYPE_MTA},
      {"again in the same mode", {{kSta, S_OK}, {kSta, S_FALSE}, {kUninit, S_OK}}, APTTYPE_STA},
      {"other mode refused, nothing counted", {{kSta, S_OK}, {kMta, RPC_E_CHANGED_MODE}, {kUninit, S_OK}}, APTTYPE_CURRENT},
      {"balanced, then a new mode", {{kMta, S_OK}, {kUninit, S_OK}, {kSta, S_OK}}, APTTYPE_STA},
      {"extra uninitialise ignored", {{kUninit, S_OK}, {kUninit, S_OK}, {kMta, S_OK}}, APTTYPE_MTA},
      {"counted down to zero", {{kMta, S_OK}, {kMta, S_FALSE}, {kUninit, S_OK}, {kUninit, S_OK}}, APTTYPE_CURRENT},
  };
  // Apartment state belongs to the thread, so each sequence gets a new one. It is joined before
  // the next starts, because an MTA still alive elsewhere would turn an expected APTTYPE_CURRENT
  // into an implicit MTA.
  for (const Sequence& sequence : sequences) {
    std::thread([&] {
      for (const Step& step : sequence.steps) {
        const HRESULT hr = Perform(step.call);
        if (step.call != kUninit) EXPECT_EQ(hr, step.result) << sequence.what;
      }
      APTTYPE type = APTTYPE_NA;
      APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NA_ON_STA;
      const HRESULT hr = CoGetApartmentType(&type, &qualifier);
      EXPECT_EQ(type, sequence.finalType) << sequence.what;
      // APTTYPE_CURRENT marks a thread without an apartment. In the last sequence the kMta calls
      // count up to 2 and the kUninit calls back to 0, so the query fails.
      EXPECT_EQ(hr, sequence.finalType == APTTYPE_CURRENT ? CO_E_NOTINITIALIZED : S_OK) << sequence.what;
      while (CoGetApartmentType(&type, &qualifier) == S_OK) CoUninitialize();
    }).join();
  }
  // The reserved pointer must be null. The call is refused, so no CoUninitialize has to balance
  // it.
  EXPECT_EQ(CoInitializeEx(reinterpret_cast<LPVOID>(1), COINIT_MULTITHREADED), E_INVALIDARG);
}

TEST(ComInit, OtherThreadsAreInTheImplicitMtaWhileItExists) {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  ASSERT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // The new thread doesn't initialise COM itself. This thread stays in the MTA until after the
  // join, which also keeps the two threads from using the shared variables at once.
  std::thread([&] {
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    EXPECT_EQ(type, APTTYPE_MTA);
    EXPECT_EQ(qualifier, APTTYPEQUALIFIER_IMPLICIT_MTA);
  }).join();
  CoUninitialize();
  std::thread([&] { EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED); }).join();
}

}  // namespace
