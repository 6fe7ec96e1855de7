// Windows path layer: the host engine's path service when the host has loaded
// ORBITAPI.DLL, otherwise the MOJIRD_DATA_DIR directory rule.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "dict/data_path.h"

namespace mojird {

PathServiceFn PathServiceForTesting = nullptr;
OpenFileFn OpenFileForTesting = nullptr;

namespace {

using MakeSystemPathDataWFn = const wchar_t*(WINAPI*)(const wchar_t*);

// Only a host that already has the engine loaded provides the service; the
// library never loads ORBITAPI.DLL itself.
MakeSystemPathDataWFn HostPathService() {
  HMODULE host = GetModuleHandleW(L"ORBITAPI.DLL");
  if (host == nullptr) return nullptr;
  return reinterpret_cast<MakeSystemPathDataWFn>(
      reinterpret_cast<void*>(GetProcAddress(host, "MakeSystemPathDataW")));
}

std::FILE* OpenWide(const wchar_t* path) {
  if (path == nullptr) return nullptr;
  return _wfopen(path, L"rb");
}

}  // namespace

std::FILE* OpenDataFile(const char16_t* name) {
  if (OpenFileForTesting != nullptr) return OpenFileForTesting(name);
  const wchar_t* wideName = reinterpret_cast<const wchar_t*>(name);
  if (PathServiceForTesting != nullptr)
    return OpenWide(reinterpret_cast<const wchar_t*>(PathServiceForTesting(name)));
  if (MakeSystemPathDataWFn service = HostPathService()) return OpenWide(service(wideName));
  std::wstring path;
  const wchar_t* dir = _wgetenv(L"MOJIRD_DATA_DIR");
  if (dir != nullptr && *dir != L'\0') {
    path = dir;
    if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
  }
  path += wideName;
  return OpenWide(path.c_str());
}

}  // namespace mojird
