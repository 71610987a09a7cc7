/*
 * Provides the Windows module calls on top of the dynamic linker. A module handle is the address
 * at which the module is mapped, not the linker's own handle, so calls that need the latter
 * recover it with Locate, which takes an extra reference that must be dropped again. One name,
 * "ole32", stands for a pseudo module with no file, served from a table of functions in this
 * program; each call that takes a handle or name and could meet it tests for it before asking the
 * linker. Failures are reported through SetLastError.
 */
#include "platform/native/com/module_api.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cstring>

#include "platform/native/base/error_detail.h"
#include "platform/native/base/kernel_object.h"
#include "platform/native/com/com_init.h"
#include "platform/native/com/task_memory.h"

namespace {

// The "ole32.dll" pseudo module: its handle is the address of this marker.
const char g_ole32Marker = 0;
// The marker lies inside a module, so its address is unique and does not equal a module's base.
// The const_cast only fits the handle type; nothing is written through it.
HMODULE Ole32Handle() { return const_cast<char*>(&g_ole32Marker); }

template <typename Function>
FARPROC AsFarProc(Function* function) {
  return reinterpret_cast<FARPROC>(function);
}

struct Export {
  const char* name;
  FARPROC function;
};

// What GetProcAddress can find in the pseudo module; a function not listed here is reported as
// ERROR_PROC_NOT_FOUND.
const Export kOle32Exports[] = {
    {"CoInitializeEx", AsFarProc(&CoInitializeEx)},
    {"CoInitialize", AsFarProc(&CoInitialize)},
    {"CoUninitialize", AsFarProc(&CoUninitialize)},
    {"CoGetApartmentType", AsFarProc(&CoGetApartmentType)},
    {"CoTaskMemAlloc", AsFarProc(&CoTaskMemAlloc)},
    {"CoTaskMemRealloc", AsFarProc(&CoTaskMemRealloc)},
    {"CoTaskMemFree", AsFarProc(&CoTaskMemFree)},
};

// Paths cross into the dynamic linker as UTF-8.
bool WideToUtf8(LPCWSTR wide, char* out, size_t capacity) {
  size_t used = 0;
  auto put = [&](unsigned value) {
    // Keeps one byte back for the terminator: a capacity of 4 takes at most 3 bytes of text.
    if (used + 1 >= capacity) return false;
    out[used++] = static_cast<char>(value);
    return true;
  };
  for (; *wide != L'\0'; ++wide) {
    // Unsigned, so a negative wchar_t becomes a large value and is rejected below as beyond
    // Unicode.
    const auto c = static_cast<std::uint32_t>(*wide);
    bool ok = true;
    if (c < 0x80) {
      ok = put(c);
    } else if (c < 0x800) {
      ok = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC becomes E2 82 AC: the top 4 bits, the middle 6 and the low 6.
      ok = put(0xE0 | (c >> 12)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      ok = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) && put(0x80 | ((c >> 6) & 0x3F)) &&
           put(0x80 | (c & 0x3F));
    } else {
      return false;
    }
    if (!ok) return false;
  }
  out[used] = '\0';
  return true;
}

// Decodes UTF-8 into at most `capacity` wide characters (no terminator); bytes that are not valid
// UTF-8 stand for themselves. Returns the count decoded.
size_t Utf8ToWide(const char* text, WCHAR* out, size_t capacity) {
  size_t count = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0 && count < capacity) {
    std::uint32_t c = *p;
    // The number of continuation bytes the lead byte announces.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && c < 0xC0) extra = 0;
    std::uint32_t value = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
    int i = 1;
    for (; i <= extra; ++i) {
      // The terminator is not a continuation byte either, so a sequence cut off by the end of the
      // text stops here and nothing past it is read.
      if ((p[i] & 0xC0) != 0x80) break;
      // C3 A9 starts with value 3 and becomes 3 * 64 + 0x29 = 0xE9.
      value = (value << 6) | (p[i] & 0x3F);
    }
    if (i <= extra) {
      // The sequence is broken: the lead byte alone is output, and decoding resumes at the byte
      // after it.
      value = c;
      extra = 0;
    }
    out[count++] = static_cast<WCHAR>(value);
    p += 1 + extra;
  }
  return count;
}

// Accepts "ole32" with or without ".dll" in either case. A longer name such as "ole32x", or one
// with a directory, does not match.
bool IsOle32Name(const char* name) {
  const char* ole32 = "ole32";
  size_t i = 0;
  for (; ole32[i] != '\0'; ++i) {
    if (name[i] == '\0' || std::tolower(static_cast<unsigned char>(name[i])) != ole32[i]) return false;
  }
  return name[i] == '\0' || strcasecmp(name + i, ".dll") == 0;
}

// The address at which the module of a dynamic-linker handle is mapped.
HMODULE BaseOfHandle(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  Dl_info info{};
  // l_ld points at the module's dynamic section, an address inside the module, from which dladdr
  // gives the mapping base. The map's l_addr would not do: it is an offset, 0 for an executable
  // linked at a fixed address.
  if (dladdr(map->l_ld, &info) == 0) return nullptr;
  return info.dli_fbase;
}

HMODULE MainProgramBase() {
  // Looked up once; the main program stays mapped for the life of the process.
  static HMODULE base = BaseOfHandle(dlopen(nullptr, RTLD_NOW));
  return base;
}

// The dynamic linker's record of the module that holds `address`, with one more reference on it that
// the caller must drop with ReleaseHandle (none is taken on the main program).
struct Located {
  void* handle = nullptr;
  HMODULE base = nullptr;
  const char* fileName = nullptr;
  bool mainProgram = false;
};

bool Locate(const void* address, int extraFlags, Located* located) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return false;
  located->base = info.dli_fbase;
  located->fileName = info.dli_fname;
  located->mainProgram = info.dli_fbase == MainProgramBase();
  // RTLD_NOLOAD only finds a module that is already loaded, adding a reference, and never loads
  // one. The main program is opened by a null name instead of its file name.
  located->handle = located->mainProgram ? dlopen(nullptr, RTLD_NOW)
                                         : dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | extraFlags);
  return located->handle != nullptr;
}

void ReleaseHandle(const Located& located) {
  if (!located.mainProgram) dlclose(located.handle);
}

HMODULE LoadByName(const char* name) {
  if (IsOle32Name(name)) return Ole32Handle();
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // A file that is there but will not load is not "not found": say so, with the loader's reason.
    constexpr DWORD kErrorBadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT
    // Read before anything else can call the linker, since a later call may replace the message.
    const char* why = dlerror();
    // Only a name with a slash is a path that access can check; a bare name is searched for by the
    // linker. An existing /dir/a.so with a missing dependency thus gives 193, not
    // ERROR_MOD_NOT_FOUND.
    const DWORD dwError = std::strchr(name, '/') != nullptr && access(name, F_OK) == 0 ? kErrorBadExeFormat
                                                                                          : ERROR_MOD_NOT_FOUND;
    SetErrorDetail(dwError, why != nullptr ? why : name);
    SetLastError(dwError);
    return nullptr;
  }
  // The reference from dlopen stays with the module until the caller's FreeLibrary.
  return BaseOfHandle(handle);
}

// The module's full path into `path` (PATH_MAX bytes); false when unknown.
bool ModulePath(HMODULE hModule, char* path) {
  if (hModule == nullptr || hModule == MainProgramBase()) {
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX - 1);
    if (length <= 0) return false;
    // readlink does not terminate its result, which is why one byte was held back above.
    path[length] = '\0';
    return true;
  }
  // The pseudo module has no file, so it reports the one that contains its functions.
  const void* address = hModule == Ole32Handle() ? reinterpret_cast<const void*>(&CoInitializeEx) : hModule;
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return false;
  // The linker's name for the main program need not be a full path, so this case goes back to the
  // /proc lookup.
  if (info.dli_fbase == MainProgramBase()) return ModulePath(nullptr, path);
  if (realpath(info.dli_fname, path) == nullptr) {
    if (std::strlen(info.dli_fname) >= PATH_MAX) return false;
    std::strcpy(path, info.dli_fname);
  }
  return true;
}

// Copies a module path the way GetModuleFileName does: truncated and terminated when it does not fit.
template <typename Char>
DWORD CopyPath(const Char* source, size_t length, Char* destination, DWORD size) {
  // Strictly less, to leave room for the terminator. A path of 10 characters fits a size of 11 and
  // returns 10; with a size of 10, 9 are copied and 10 is returned along with the error.
  if (length < size) {
    std::memcpy(destination, source, length * sizeof(Char));
    destination[length] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
  }
  if (size > 0) {
    std::memcpy(destination, source, (size - 1) * sizeof(Char));
    destination[size - 1] = 0;
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadByName(lpLibFileName);
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  char name[PATH_MAX];
  if (lpLibFileName == nullptr || !WideToUtf8(lpLibFileName, name, sizeof name)) {
    // A name that cannot be converted, or is too long for the buffer, counts as a module that was
    // not found.
    SetLastError(lpLibFileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return LoadByName(name);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == Ole32Handle()) return TRUE;
  Located located;
  if (!Locate(hLibModule, 0, &located)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (located.mainProgram) return TRUE;
  dlclose(located.handle);  // the reference Locate took
  // This second close drops the reference LoadLibrary took. The module is unmapped only once no
  // other reference remains.
  if (dlclose(located.handle) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // On Windows a value this small is an ordinal rather than a pointer to a name. Ordinals are not
  // supported, and the test must come before lpProcName is read as text.
  if (reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (hModule == Ole32Handle()) {
    for (const Export& e : kOle32Exports) {
      if (std::strcmp(e.name, lpProcName) == 0) return e.function;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  Located located;
  if (!Locate(hModule, 0, &located)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = dlsym(located.handle, lpProcName);
  // The caller's own reference keeps the module loaded, so the symbol stays valid after this one
  // is dropped.
  ReleaseHandle(located);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  if (phModule == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  // Without the flag, the caller receives a reference and must balance it with FreeLibrary.
  const bool keepReference = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0;
  // RTLD_NODELETE added to an already loaded module keeps it mapped from then on, whatever its
  // reference count.
  const int pin = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0 ? RTLD_NODELETE : 0;
  const void* address = nullptr;
  if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0) {
    // With this flag the parameter is not text but an address somewhere inside the wanted module.
    address = lpModuleName;
  } else if (lpModuleName == nullptr) {
    *phModule = MainProgramBase();
    return *phModule != nullptr;
  } else {
    char name[PATH_MAX];
    if (!WideToUtf8(lpModuleName, name, sizeof name)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    if (IsOle32Name(name)) {
      *phModule = Ole32Handle();
      return TRUE;
    }
    void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD | pin);
    if (handle == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    *phModule = BaseOfHandle(handle);
    // Comes after BaseOfHandle, which still needs the handle.
    if (!keepReference) dlclose(handle);
    return TRUE;
  }
  // Must precede Locate, which would resolve the marker to the real module that contains it.
  if (address == Ole32Handle()) {
    *phModule = Ole32Handle();
    return TRUE;
  }
  Located located;
  if (!Locate(address, pin, &located)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  *phModule = located.base;
  if (!keepReference) ReleaseHandle(located);
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  HMODULE module = nullptr;
  // Takes no reference, so the handle is good only while something else keeps the module loaded.
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, lpModuleName, &module) ? module : nullptr;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  char path[PATH_MAX];
  if (!ModulePath(hModule, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyPath(path, std::strlen(path), lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  char path[PATH_MAX];
  if (!ModulePath(hModule, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  WCHAR wide[PATH_MAX];
  // Each wide character uses up at least one byte of the path, so PATH_MAX characters are enough
  // for the whole of it.
  return CopyPath(wide, Utf8ToWide(path, wide, PATH_MAX), lpFilename, nSize);
}

// Does nothing and reports success for whatever handle it is given.
BOOL DisableThreadLibraryCalls(HMODULE /*hLibModule*/) { return TRUE; }
