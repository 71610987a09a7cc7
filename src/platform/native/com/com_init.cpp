/*
 * Keeps each thread's apartment count and mode, plus a process-wide number of multithreaded
 * threads. CoInitializeEx and CoUninitialize change both, and CoGetApartmentType derives its
 * answer from them.
 */
#include "platform/native/com/com_init.h"

#include <atomic>

namespace {

struct ThreadApartment {
  ULONG count = 0;  // successful initialisations not yet balanced
  bool multithreaded = false;
};
thread_local ThreadApartment t_apartment;

// Threads in the multithreaded apartment; while there are any, every other thread is in it implicitly.
std::atomic<LONG> g_mtaThreads{0};

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  // COINIT_MULTITHREADED is 0 and cannot be tested for, so the mode is read from the absence of
  // the other bit.
  const bool multithreaded = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
  ThreadApartment& apartment = t_apartment;
  if (apartment.count > 0) {
    if (apartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++apartment.count;
    return S_FALSE;
  }
  apartment.count = 1;
  apartment.multithreaded = multithreaded;
  // Counts threads, not calls: only a thread's first initialisation gets here. Relaxed order is
  // enough because the number guards no other data.
  if (multithreaded) g_mtaThreads.fetch_add(1, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& apartment = t_apartment;
  // A surplus call is ignored; decrementing would wrap the unsigned count.
  if (apartment.count == 0) return;
  // The mode still describes the apartment being left, so it tells whether this thread was
  // counted.
  if (--apartment.count == 0 && apartment.multithreaded) g_mtaThreads.fetch_sub(1, std::memory_order_relaxed);
}

HRESULT CoGetApartmentType(APTTYPE* pAptType, APTTYPEQUALIFIER* pAptQualifier) {
  if (pAptType == nullptr || pAptQualifier == nullptr) return E_INVALIDARG;
  const ThreadApartment& apartment = t_apartment;
  if (apartment.count > 0) {
    *pAptType = apartment.multithreaded ? APTTYPE_MTA : APTTYPE_STA;
    *pAptQualifier = APTTYPEQUALIFIER_NONE;
    return S_OK;
  }
  if (g_mtaThreads.load(std::memory_order_relaxed) > 0) {
    *pAptType = APTTYPE_MTA;
    *pAptQualifier = APTTYPEQUALIFIER_IMPLICIT_MTA;
    return S_OK;
  }
  *pAptType = APTTYPE_CURRENT;
  *pAptQualifier = APTTYPEQUALIFIER_NONE;
  return CO_E_NOTINITIALIZED;
}
