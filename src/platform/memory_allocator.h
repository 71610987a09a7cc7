// The memory allocator that CLSID_MemoryAllocator names: a fixed set of equal buffers in one block,
// handed out as media samples.
//
// Properties: the alignment must be a power of two; each buffer is preceded by its prefix, the pointer
// a sample gives is aligned, and the granted buffer size is the request grown so that prefix and
// buffer fill whole alignment units. Properties change only while decommitted with every sample back.
// Commit allocates the block (once; a Commit after a Decommit whose samples are still out reuses it).
// Decommit makes GetBuffer fail with VFW_E_NOT_COMMITTED, wakes every thread blocked in it, and frees
// the block as soon as the last sample has come back. GetBuffer takes a free sample without allocating
// and blocks while there is none; every sample that is out keeps the allocator alive and counts as one of
// its references (on the outer unknown when aggregated).
//
// The one implementation in both builds, written against the Windows API alone: natively it is the
// platform's CLSID_MemoryAllocator; in the Windows build the host's sink offers it in place of the
// system's, whose every GetBuffer and sample release is a round trip to the system. A free lock and a
// sample coming back with nobody waiting touch no kernel object; a thread that must wait for a sample
// sleeps on an event of its own, which the return or the decommit that it waits for sets.
#pragma once

#include "platform/windows_api.h"

namespace quorvel::platform {

// Creates an allocator, aggregated when `outer` is given (then `riid` must be IID_IUnknown).
HRESULT CreateMemoryAllocator(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace quorvel::platform
