// A plain Win32 host: loads mojird.dll with LoadLibrary, finds the three plain
// export names and calls them through stdcall pointers while checking that each
// call leaves the stack pointer where it was (a cdecl export would not).
// The test host ORBITAPI.DLL is loaded first, so the library must take every
// path from its path service, one call per file, in the loader's order.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mojird.h"
#include "portable_dictionary.h"

namespace {

int checks = 0, failures = 0;

void Check(bool ok, const char* what) {
  ++checks;
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

// Pushes the arguments, calls, and reports how far the stack pointer moved:
// 0 when the callee removed its arguments, as stdcall does.
int32_t CallStdcall1(FARPROC fn, const void* a, int32_t* moved) {
  int32_t result, delta;
  __asm__ volatile(
      "movl %%esp, %%ebx\n\t"
      "pushl %%edx\n\t"
      "call *%%edi\n\t"
      "movl %%esp, %%ecx\n\t"
      "subl %%ebx, %%ecx\n\t"
      "movl %%ebx, %%esp\n\t"
      : "=a"(result), "=c"(delta)
      : "D"(fn), "d"(a)
      : "ebx", "memory", "cc");
  *moved = delta;
  return result;
}

int32_t CallStdcall2(FARPROC fn, const void* a, const void* b, int32_t* moved) {
  int32_t result, delta;
  __asm__ volatile(
      "movl %%esp, %%ebx\n\t"
      "pushl %%esi\n\t"
      "pushl %%edx\n\t"
      "call *%%edi\n\t"
      "movl %%esp, %%ecx\n\t"
      "subl %%ebx, %%ecx\n\t"
      "movl %%ebx, %%esp\n\t"
      : "=a"(result), "=c"(delta)
      : "D"(fn), "d"(a), "S"(b)
      : "ebx", "memory", "cc");
  *moved = delta;
  return result;
}

std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; *w; ++w) s += char(*w);
  return s;
}

}  // namespace

int main() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir =
      std::wstring(temp) + L"mojird-loader-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::string narrowDir = Narrow(dir.c_str());
  Check(portable::WriteDictionary(narrowDir, 7u, 0), "write the dictionary");

  HMODULE host = LoadLibraryW(L"ORBITAPI.DLL");
  Check(host != nullptr, "load the test host ORBITAPI.DLL");
  if (host == nullptr) return 1;
  // Through void* to the real signatures of the test host's helpers.
  auto setFolder = reinterpret_cast<void (*)(const wchar_t*)>(
      reinterpret_cast<void*>(GetProcAddress(host, "TestHostSetFolder")));
  auto asked = reinterpret_cast<const wchar_t* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(host, "TestHostAskedNames")));
  auto reset =
      reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(host, "TestHostReset")));
  setFolder(dir.c_str());

  HMODULE lib = LoadLibraryW(L"mojird.dll");
  Check(lib != nullptr, "LoadLibrary mojird.dll");
  if (lib == nullptr) return 1;
  FARPROC load = GetProcAddress(lib, "LoadJapaneseLibrary");
  FARPROC recog = GetProcAddress(lib, "RecogJapaneseChar");
  FARPROC release = GetProcAddress(lib, "FreeJapaneseLibrary");
  Check(load && recog && release, "the three plain export names");
  Check(GetProcAddress(lib, "LoadJapaneseLibrary@4") == nullptr &&
            GetProcAddress(lib, "_LoadJapaneseLibrary@4") == nullptr,
        "no decorated export names");
  if (!(load && recog && release)) return 1;

  int32_t moved = -1;
  JapaneseLibraryParams mode3 = {0, 3}, mode9 = {0, 9};
  Check(CallStdcall1(load, &mode3, &moved) == 0, "load in mode 3");
  Check(moved == 0, "LoadJapaneseLibrary removes its argument");
  Check(Narrow(asked()) == "jpcode.uni|jptree.dat|jpprint.dat|jpserht.dat|jpuser.dat|",
        "mode 3 asks for each file once, in order, without jpprint2.dat");

  portable::Image im = portable::MakeImage(1);
  JapaneseCharImage request = portable::WholeImageRequest(im, 3, 0);
  JapaneseCharResult result;
  std::memset(&result, 0, sizeof result);
  Check(CallStdcall2(recog, &request, &result, &moved) == 0, "recognise a character");
  Check(moved == 0, "RecogJapaneseChar removes its arguments");
  Check(result.codes[0] != 0 && result.distances[0] >= 0 && result.distances[0] <= 254,
        "a candidate comes back");
  CallStdcall1(release, &mode3, &moved);
  Check(moved == 0, "FreeJapaneseLibrary removes its argument");

  reset();
  Check(CallStdcall1(load, &mode9, &moved) == 0, "load in mode 9");
  Check(Narrow(asked()) == "jpcode.uni|jptree.dat|jpprint.dat|jpserht.dat|jpprint2.dat|jpuser.dat|",
        "mode 9 also asks for jpprint2.dat");
  CallStdcall1(release, &mode9, &moved);

  reset();
  DeleteFileW((dir + L"\\jptree.dat").c_str());
  Check(CallStdcall1(load, &mode3, &moved) == 17, "a missing jptree.dat gives 17");
  Check(Narrow(asked()) == "jpcode.uni|jptree.dat|", "the load stops at the first missing file");

  for (const wchar_t* name : {L"jpcode.uni", L"jpprint.dat", L"jpserht.dat", L"jpprint2.dat"})
    DeleteFileW((dir + L"\\" + name).c_str());
  RemoveDirectoryW(dir.c_str());
  std::printf("loader checks: %d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
