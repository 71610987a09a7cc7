// Identity, reference counts, aggregation and the live-object count.
#include <gtest/gtest.h>

#include "graph_fixture.h"

namespace {

using bc_test::CountingUnknown;
using bc_test::TestSource;

TEST(Unknown, NonDelegatingLookupAndCounting) {
  const LONG before = CBaseObject::ObjectsActive();
  auto* source = new TestSource();
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(source->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, source->GetOwner());

  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(unknown->QueryInterface(IID_IMediaSeeking, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(unknown->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
  EXPECT_EQ(GetInterface(unknown, nullptr), E_POINTER);

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(filter->AddRef(), 3u);
  EXPECT_EQ(filter->Release(), 2u);
  filter->Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// Every interface of an aggregated object is seen through the outer unknown, except the inner's own
// non-delegating unknown, which the outer uses to control the inner's life.
TEST(Unknown, AggregatedObjectForwardsToItsOuterUnknown) {
  CountingUnknown outer;
  auto* source = new TestSource(&outer);
  IUnknown* inner = source->GetNonDelegatingUnknown();
  EXPECT_NE(inner, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(source->GetOwner(), static_cast<IUnknown*>(&outer));
  inner->AddRef();

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(outer.refs, 2);  // the reference went to the outer object
  void* out = nullptr;
  filter->QueryInterface(IID_IUnknown, &out);
  EXPECT_EQ(out, static_cast<void*>(&outer));
  EXPECT_EQ(outer.queries, 1);
  static_cast<IUnknown*>(out)->Release();
  filter->Release();
  EXPECT_EQ(outer.refs, 1);

  IUnknown* again = nullptr;
  ASSERT_EQ(source->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, inner);
  again->Release();
  inner->Release();  // the last inner reference destroys the object
  EXPECT_EQ(outer.refs, 1);
}

TEST(Unknown, PinsAndEnumeratorsCountOnTheFilter) {
  const LONG before = CBaseObject::ObjectsActive();
  auto* source = new TestSource();
  source->AddRef();
  source->AddStreams(1);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);

  IEnumPins* pins = nullptr;
  ASSERT_EQ(source->EnumPins(&pins), S_OK);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 3);
  IPin* pin = nullptr;
  ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 4);
  EXPECT_EQ(source->AddRef(), 5u);  // ours, the pin enumerator, the pin, the type enumerator, this
  source->Release();

  types->Release();
  pin->Release();
  pins->Release();
  EXPECT_EQ(source->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

}  // namespace
