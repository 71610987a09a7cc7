// What single calls cost in the system's runtime, one line each: the calls a sample's way through the
// source, its allocator and a sink can make, timed in a loop (the median of 7 batches, nanoseconds a
// call). Under Wine, the calls that need a kernel object are requests to the Wine server; the others are
// answered in the process.
//
//   call_costs [FILE]      FILE: something to read 8 KiB at a time (the program itself by default)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/memory_allocator.h"
#include "platform/windows_api.h"

namespace {

LONGLONG Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double NanosecondsPerTick() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1e9 / static_cast<double>(f.QuadPart);
}

// The median over 7 batches of the time a call takes, from batches of `n` calls.
double Time(int n, const std::function<void()>& call) {
  static const double perTick = NanosecondsPerTick();
  for (int i = 0; i < n / 10 + 1; ++i) call();  // warm
  std::vector<double> batches;
  for (int b = 0; b < 7; ++b) {
    const LONGLONG t0 = Now();
    for (int i = 0; i < n; ++i) call();
    batches.push_back(static_cast<double>(Now() - t0) * perTick / n);
  }
  std::sort(batches.begin(), batches.end());
  return batches[3];
}

void Row(const char* what, double ns) { std::printf("%-58s %12.1f ns\n", what, ns); }

IMemAllocator* Committed(IMemAllocator* allocator) {
  ALLOCATOR_PROPERTIES request{4, 8192, 1, 0}, actual{};
  if (FAILED(allocator->SetProperties(&request, &actual)) || FAILED(allocator->Commit())) {
    std::fprintf(stderr, "call_costs: an allocator refused 4 x 8 KiB\n");
    std::exit(1);
  }
  return allocator;
}

void SampleRoundTrip(IMemAllocator* allocator) {
  IMediaSample* sample = nullptr;
  if (allocator->GetBuffer(&sample, nullptr, nullptr, 0) == S_OK) sample->Release();
}

}  // namespace

int main(int argc, char** argv) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;

  IMemAllocator* system = nullptr;
  if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              reinterpret_cast<void**>(&system)))) {
    std::fprintf(stderr, "call_costs: the system's memory allocator is not available\n");
    return 1;
  }
  IMemAllocator* ours = nullptr;
  if (FAILED(quorvel::platform::CreateMemoryAllocator(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&ours)))) return 1;
  Committed(system);
  Committed(ours);
  Row("the system's allocator: GetBuffer + the sample's Release", Time(2000, [&] { SampleRoundTrip(system); }));
  Row("our allocator: GetBuffer + the sample's Release", Time(200000, [&] { SampleRoundTrip(ours); }));
  system->Decommit();
  ours->Decommit();
  system->Release();
  ours->Release();

  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  Row("WaitForSingleObject(unset event, 0)", Time(2000, [&] { WaitForSingleObject(manual, 0); }));
  Row("SetEvent + ResetEvent", Time(2000, [&] {
        SetEvent(manual);
        ResetEvent(manual);
      }));
  Row("ReleaseSemaphore + WaitForSingleObject(semaphore, 0)", Time(2000, [&] {
        ReleaseSemaphore(semaphore, 1, nullptr);
        WaitForSingleObject(semaphore, 0);
      }));
  CloseHandle(manual);
  CloseHandle(semaphore);

  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  Row("EnterCriticalSection + LeaveCriticalSection (free)", Time(2000000, [&] {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }));
  DeleteCriticalSection(&cs);
  SRWLOCK srw = SRWLOCK_INIT;
  Row("AcquireSRWLockExclusive + ReleaseSRWLockExclusive (free)", Time(2000000, [&] {
        AcquireSRWLockExclusive(&srw);
        ReleaseSRWLockExclusive(&srw);
      }));

  std::wstring path;
  const char* name = argc > 1 ? argv[1] : argv[0];
  const int cch = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  path.resize(cch > 0 ? cch - 1 : 0);
  if (cch > 1) MultiByteToWideChar(CP_ACP, 0, name, -1, path.data(), cch);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    std::vector<BYTE> buffer(8192);
    Row("ReadFile of 8 KiB at an offset (page cache warm)", Time(2000, [&] {
          OVERLAPPED at{};
          DWORD got = 0;
          ReadFile(file, buffer.data(), 8192, &got, &at);
        }));
    Row("ReadFile of 8 KiB at the file's position (page cache warm)", Time(20000, [&] {
          DWORD got = 0;
          if (!ReadFile(file, buffer.data(), 8192, &got, nullptr) || got < 8192) SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        }));
    CloseHandle(file);
  }
  Row("QueryPerformanceCounter", Time(200000, [] { Now(); }));
  CoUninitialize();
  return 0;
}
