// Copies whose format block can't be allocated: reported, and nothing leaked or double-released.
#include <gtest/gtest.h>

#include "graph_fixture.h"
#include "platform/native/com/task_memory.h"

namespace {

using bc_test::AudioType;
using bc_test::CountingUnknown;
using bc_test::SubtypeOf;
using quorvel::platform::FailTaskMemAllocationAt;

// The reference count tells whether a failed copy is balanced. It is 2 after the setup: one for
// the object itself and one for the original type. Every failed copy must bring it back to 2 once
// it is cleaned up.
TEST(MediaTypeFailure, FailedCopiesKeepEverythingButTheBlock) {
  CountingUnknown object;
  CMediaType original = AudioType(SubtypeOf(0x55), 30, 1);
  original.pUnk = &object;
  object.AddRef();

  FailTaskMemAllocationAt(1);
  AM_MEDIA_TYPE plain{};
  EXPECT_EQ(CopyMediaType(&plain, &original), E_OUTOFMEMORY);
  EXPECT_EQ(plain.pbFormat, nullptr);
  EXPECT_EQ(plain.cbFormat, 0u);
  EXPECT_EQ(plain.subtype, SubtypeOf(0x55));
  EXPECT_EQ(plain.pUnk, &object);  // with its own reference, released by FreeMediaType
  FreeMediaType(plain);

  FailTaskMemAllocationAt(1);
  HRESULT hr = S_OK;
  {
    CMediaType copy(original, &hr);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(copy.pbFormat, nullptr);
  }

  CMediaType target = AudioType(SubtypeOf(0x50), 40, 2);
  // Armed only after the target is built, since building it allocates a block too.
  FailTaskMemAllocationAt(1);
  EXPECT_EQ(target.Set(original), E_OUTOFMEMORY);
  EXPECT_EQ(target.pbFormat, nullptr);  // the old block was freed first
  EXPECT_EQ(target.subtype, SubtypeOf(0x55));
  target.InitMediaType();
  EXPECT_EQ(object.refs, 2);

  // CreateMediaType: the record itself, then its block.
  for (int n = 1; n <= 2; ++n) {
    FailTaskMemAllocationAt(static_cast<std::uint64_t>(n));
    EXPECT_EQ(CreateMediaType(&original), nullptr) << "allocation " << n;
  }
  // When the block fails, the record already exists, so its reference to the object must have been
  // dropped again.
  EXPECT_EQ(object.refs, 2);
  // Zero turns the forced failure off, so later tests allocate normally.
  FailTaskMemAllocationAt(0);
}

// Unlike Set above, a failure here must not touch the target: the same block address and the old
// subtype show that nothing was freed or overwritten.
TEST(MediaTypeFailure, CreateAudioMediaTypeLeavesTheTypeAsItWas) {
  WAVEFORMATEX wfx{0x55, 2, 44100, 16000, 1, 0, 0};
  CMediaType mt = AudioType(SubtypeOf(9), 7, 3);
  BYTE* block = mt.pbFormat;
  FailTaskMemAllocationAt(1);
  EXPECT_EQ(CreateAudioMediaType(&wfx, &mt, TRUE), E_OUTOFMEMORY);
  EXPECT_EQ(mt.pbFormat, block);
  EXPECT_EQ(mt.subtype, SubtypeOf(9));
  FailTaskMemAllocationAt(0);
}

}  // namespace
