// Test stand-in for the host engine's ORBITAPI.DLL: its path service maps a bare
// file name into one folder and records every name it was asked for.
#include <windows.h>

#include <string>

namespace {
std::wstring folder;
std::wstring asked;  // names separated by '|'
wchar_t path[MAX_PATH * 2];
}  // namespace

extern "C" {

// The host hands out the same buffer on every call; the caller must not keep it.
const wchar_t* WINAPI MakeSystemPathDataW(const wchar_t* name) {
  asked += name;
  asked += L'|';
  std::wstring full = folder + L"\\" + name;
  if (full.size() >= sizeof path / sizeof path[0]) return nullptr;
  lstrcpyW(path, full.c_str());
  return path;
}

void TestHostSetFolder(const wchar_t* dir) { folder = dir; }
const wchar_t* TestHostAskedNames() { return asked.c_str(); }
void TestHostReset() { asked.clear(); }

}  // extern "C"
