#include "baseclasses/am_thread.h"

namespace {

// Multithreaded apartment (0) with OLE1 DDE turned off (4).
constexpr DWORD kCoInitFlags = 4;

using CoInitializeExFn = HRESULT(STDAPICALLTYPE*)(LPVOID, DWORD);

}  // namespace

CAMThread::CAMThread(HRESULT* phr) {
  m_hEventSend = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hEventComplete = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if ((m_hEventSend == nullptr || m_hEventComplete == nullptr) && phr != nullptr) {
    *phr = E_OUTOFMEMORY;
  }
}

CAMThread::~CAMThread() {
  Close();
  if (m_hEventSend != nullptr) CloseHandle(m_hEventSend);
  if (m_hEventComplete != nullptr) CloseHandle(m_hEventComplete);
}

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists() || m_hEventSend == nullptr || m_hEventComplete == nullptr) return FALSE;
  ResetEvent(m_hEventSend);
  DWORD threadId = 0;
  HANDLE hThread = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, 0, &threadId);
  if (hThread == nullptr) return FALSE;
  m_dwThreadId.store(threadId);
  m_cCreated.fetch_add(1);
  m_hThread.store(hThread);
  return TRUE;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
  m_dwParam = dwParam;
  SetEvent(m_hEventSend);
  // After the event: a worker that sees the flag and looks finds the command.
  m_bMaybeSent.store(true, std::memory_order_release);
  WaitForSingleObject(m_hEventComplete, INFINITE);
  return m_dwReturnVal;
}

void CAMThread::Close() {
  CAutoLock lock(&m_AccessLock);
  HANDLE hThread = m_hThread.load();
  if (hThread == nullptr) return;
  // Nothing here tells the thread to end. ThreadProc must already be on its way out, or this wait
  // does not return.
  WaitForSingleObject(hThread, INFINITE);
  CloseHandle(hThread);
  m_dwThreadId.store(0);
  m_hThread.store(nullptr);
}

DWORD CAMThread::GetRequest() {
  WaitForSingleObject(m_hEventSend, INFINITE);
  return m_dwParam;
}

BOOL CAMThread::PollRequest(DWORD* pParam) {
  if (WaitForSingleObject(m_hEventSend, 0) != WAIT_OBJECT_0) {
    // The flag is left over from a command already answered. Cleared, then looked again: a command
    // whose flag was stored before the clear has set its event before that, so the second look sees it,
    // and one stored after the clear leaves the flag set for the next look.
    m_bMaybeSent.exchange(false, std::memory_order_acq_rel);
    if (WaitForSingleObject(m_hEventSend, 0) != WAIT_OBJECT_0) return FALSE;
    m_bMaybeSent.store(true, std::memory_order_relaxed);
  }
  if (pParam != nullptr) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  m_dwReturnVal = dw;
  // The command stays pending until here, so CheckRequest can look at it without taking it.
  ResetEvent(m_hEventSend);
  // Must follow the reset: the woken caller may send its next command at once, and a later reset
  // would erase it.
  SetEvent(m_hEventComplete);
}

HRESULT CAMThread::CoInitializeHelper() {
  HMODULE hOle = LoadLibraryW(L"ole32.dll");
  if (hOle == nullptr) return E_FAIL;
  HRESULT hr = E_FAIL;
  auto pCoInitializeEx = reinterpret_cast<CoInitializeExFn>(
      reinterpret_cast<void*>(GetProcAddress(hOle, "CoInitializeEx")));
  if (pCoInitializeEx != nullptr) hr = pCoInitializeEx(nullptr, kCoInitFlags);
  // COM keeps ole32 loaded while the thread is in the apartment; our reference is not needed for that.
  FreeLibrary(hOle);
  return hr;
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
  auto* pThread = static_cast<CAMThread*>(pv);
  const HRESULT hrCoInit = CoInitializeHelper();
  const DWORD result = pThread->ThreadProc();
  // S_FALSE, for a thread already in the apartment, counts as success and needs this balancing
  // call too.
  if (SUCCEEDED(hrCoInit)) CoUninitialize();
  return result;
}
