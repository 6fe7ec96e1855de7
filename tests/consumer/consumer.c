/* Calls the installed library: a bad mode is refused, a missing dictionary reported. */
#include <mojird.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  JapaneseLibraryParams bad = {0, 5};
  JapaneseLibraryParams good = {0, MOJIRD_MODE_BASE};
  setenv("MOJIRD_DATA_DIR", "/nonexistent-mojird-folder", 1);
  if (LoadJapaneseLibrary(&bad) != MOJIRD_STATUS_INVALID) return 1;
  if (LoadJapaneseLibrary(&good) != MOJIRD_STATUS_CANNOT_OPEN) return 1;
  FreeJapaneseLibrary(&good);
  puts("consumer ok");
  return 0;
}
