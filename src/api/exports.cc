// The three exports and the process-attach hook of a non-Windows build.
#include "api/driver.h"
#include "api/lifecycle.h"
#include "api/state.h"
#include "mojird.h"

namespace mojird {
LibraryState Library;
// The stages' views of it, bound before any code runs.
DictionaryArrays& Dict = Library;
ClassifyWork& Work = Library;
FeaturePlanes& Planes = Library;
CharBitmapState& CharBitmap = Library;
OperationTable& Ops = Library.Ops;
}  // namespace mojird

using namespace mojird;

#if !defined(MOJIRD_WINDOWS_DLL)
// Stands in for the process-attach notification of a Windows DLL.
__attribute__((constructor)) static void AttachProcess() { BuildBitMaskTable(); }
#endif

extern "C" {

MOJIRD_API int32_t MOJIRD_CALL LoadJapaneseLibrary(const JapaneseLibraryParams* params) {
  Library.ClassCount = kClassCount;
  Library.ProjectedDimCount = kProjectedDimCount;
  Library.EigenvectorCount = kEigenvectorCount;
  Library.SecondClassCount = kSecondClassCount;
  if (params == nullptr) return MOJIRD_STATUS_INVALID;
  if (params->mode != MOJIRD_MODE_BASE && params->mode != MOJIRD_MODE_SECOND_SET)
    return MOJIRD_STATUS_INVALID;
  // A second load would otherwise orphan the first load's buffers.
  if (IsLibraryLoaded()) Library.Ops.ReleaseBuffers();
  Library.SecondSetEnabled = params->mode == MOJIRD_MODE_SECOND_SET ? 1 : 0;
  int status = InitialiseLibrary();
  if (status == MOJIRD_STATUS_OK) return status;
  Library.Ops.ReleaseBuffers();
  return status;
}

MOJIRD_API int32_t MOJIRD_CALL RecogJapaneseChar(const JapaneseCharImage* image,
                                                 JapaneseCharResult* result) {
  return RecogniseChar(image, result);
}

MOJIRD_API int32_t MOJIRD_CALL FreeJapaneseLibrary(const JapaneseLibraryParams* params) {
  if (params == nullptr) return MOJIRD_STATUS_OK;
  if (params->mode != MOJIRD_MODE_BASE && params->mode != MOJIRD_MODE_SECOND_SET)
    return MOJIRD_STATUS_OK;
  if (Library.Ops.ReleaseBuffers != nullptr) Library.Ops.ReleaseBuffers();
  return MOJIRD_STATUS_OK;
}

}  // extern "C"
