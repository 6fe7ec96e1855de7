// Process notifications of the Windows DLL: the bit masks are built on attach.
#include <windows.h>

#include "api/lifecycle.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) mojird::BuildBitMaskTable();
  return TRUE;
}
