// IAMovieSetup on a filter that carries setup data: its filter mapper entry is written, replaced and
// removed.
#include <gtest/gtest.h>

#include "graph_fixture.h"

namespace {

constexpr CLSID kSetupClsid = {0x5a1e0003, 0x0b0c, 0x4d3e, {0x9a, 1, 2, 3, 4, 5, 6, 9}};
const REGFILTERPINS kPins[] = {{const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL,
                                L"Input", 0, nullptr}};
const AMOVIESETUP_FILTER kSetup = {&kSetupClsid, L"Setup Test Filter", 0x00200000, 1, kPins};

class SetupSource : public bc_test::TestSource {
 public:
  LPAMOVIESETUP_FILTER GetSetupData() override { return const_cast<LPAMOVIESETUP_FILTER>(&kSetup); }
};

IFilterMapper2* Mapper() {
  IFilterMapper2* mapper = nullptr;
  CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                   reinterpret_cast<void**>(&mapper));
  return mapper;
}

TEST(Setup, RegisterReplacesAndUnregisterRemovesTheMapperEntry) {
  IFilterMapper2* mapper = Mapper();
  ASSERT_NE(mapper, nullptr);
  mapper->UnregisterFilter(nullptr, nullptr, kSetupClsid);  // a leftover of an earlier run

  auto* filter = new SetupSource();
  filter->AddRef();
  EXPECT_EQ(filter->Unregister(), S_OK);  // nothing there counts as removed
  ASSERT_EQ(filter->Register(), S_OK);
  ASSERT_EQ(filter->Register(), S_OK);  // again: the old entry is replaced
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kSetupClsid), S_OK);
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kSetupClsid),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));  // one entry, now gone

  ASSERT_EQ(filter->Register(), S_OK);
  EXPECT_EQ(filter->Unregister(), S_OK);
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kSetupClsid),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  filter->Release();
  mapper->Release();
}

}  // namespace
