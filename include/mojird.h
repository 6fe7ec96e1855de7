/* mojird: recognition of single printed Japanese characters.
 *
 * Conventions:
 * 1. Three exports. LoadJapaneseLibrary reads the dictionaries, RecogJapaneseChar
 *    classifies one character, FreeJapaneseLibrary releases everything.
 * 2. Ownership. The caller owns every record it passes and the image rows behind
 *    JapaneseCharImage.rows; the library keeps no pointer to them after a call.
 * 3. Errors. Each export returns an int32 status (MOJIRD_STATUS_*); nothing is
 *    logged. A failed recognition leaves the result record as it was, except
 *    after the second-set step in mode 9.
 * 4. Threads. All state is process-wide: call the exports from one thread at a
 *    time and never overlap a recognition with a load or a release.
 * 5. Data files. jpcode.uni, jptree.dat, jpprint.dat, jpserht.dat, jpprint2.dat
 *    (mode 9) and the optional jpuser.dat are looked up in the directory named
 *    by the environment variable MOJIRD_DATA_DIR, or in the current directory
 *    when it is unset (a Windows host's own path service takes precedence).
 * 6. Requests. The library must be loaded. RecogJapaneseChar returns
 *    MOJIRD_STATUS_INVALID, with the result untouched, when the library is not
 *    loaded; when image, result or image->rows is null; when extent1 + 1 or
 *    extent2 + 1 is negative or above 65535; or when a non-empty box leaves the
 *    larger extent (top or left below 0, bottom or right above the larger
 *    extent), which also rejects a box wider or higher than that extent. The
 *    caller's rows top to bottom - 1 must exist and hold the bytes of columns up
 *    to right - 1; that cannot be checked. An empty box (right <= left or
 *    bottom <= top) is not examined further and gives the empty result: one
 *    space (0x0020) at distance 254, both flags 0. The request's mode word is
 *    only validated; the mode of the load decides whether the second set runs.
 * 7. Confidence flags. secondApart (fourthApart) compares the second (fourth)
 *    candidate with the best. When fewer than two (four) candidates exist, the
 *    flag is 1: nothing competes with the best.
 * 8. Dictionary checks. Beyond the file lengths, a load checks what later serves
 *    as an index or a divisor: every cluster list of jptree.dat starts inside
 *    the member array, ends with 0xFFFF inside it, names only base classes
 *    (below 3268) and holds at most 2268 of them; the discriminant scale of
 *    jpprint.dat is finite and not zero. A file that fails a check is rejected
 *    like a short one (MOJIRD_STATUS_SHORT_FILE) and everything is released.
 *    Means, weights and codes are data and are not checked.
 */
#ifndef MOJIRD_H
#define MOJIRD_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define MOJIRD_CALL __stdcall
#else
#define MOJIRD_CALL
#endif

#if defined(_WIN32)
#define MOJIRD_API /* exported through the module definition file */
#elif defined(__GNUC__)
#define MOJIRD_API __attribute__((visibility("default")))
#else
#define MOJIRD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes returned by the exports. */
#define MOJIRD_STATUS_OK 0        /* success */
#define MOJIRD_STATUS_INVALID 2   /* invalid argument or request */
#define MOJIRD_STATUS_NO_MEMORY 4 /* a memory allocation failed */
#define MOJIRD_STATUS_SHORT_FILE \
  16 /* a dictionary file is shorter than its format, or inconsistent */
#define MOJIRD_STATUS_CANNOT_OPEN 17 /* a dictionary file cannot be opened */

/* Recognition modes. */
#define MOJIRD_MODE_BASE 3       /* base dictionary of 3268 classes */
#define MOJIRD_MODE_SECOND_SET 9 /* base dictionary plus the second set of 3394 classes */

/* Request flag: bit 0 set selects the class group of vertical text. */
#define MOJIRD_FLAG_VERTICAL 0x01

#define MOJIRD_MAX_CANDIDATES 9
#define MOJIRD_FEATURE_COUNT 96

typedef struct JapaneseLibraryParams {
  int32_t reserved; /* not read */
  int32_t mode;     /* MOJIRD_MODE_BASE or MOJIRD_MODE_SECOND_SET */
} JapaneseLibraryParams;

typedef struct JapaneseCharImage {
  int32_t mode;               /* 3 or 9; validated only, the load decides the steps */
  uint8_t flags;              /* low two bits 0 or 1; bit 0 = vertical text */
  uint8_t reserved[3];        /* not read */
  const uint8_t *const *rows; /* row pointers; 1 bit per pixel, 1 = ink, MSB first */
  int32_t top;                /* first row of the box, inclusive */
  int32_t bottom;             /* row behind the last row, exclusive */
  int32_t left;               /* first column, inclusive */
  int32_t right;              /* column behind the last column, exclusive */
  int32_t extent1;            /* first dimension of the image, pixels */
  int32_t extent2;            /* second dimension of the image, pixels */
} JapaneseCharImage;

#pragma pack(push, 2)
typedef struct JapaneseCharResult {
  int32_t fourthApart;   /* 1: fourth distance > 1.4 x best */
  int32_t secondApart;   /* 1: second distance > 1.08 x best */
  uint8_t reserved[2];   /* never written */
  int16_t features[96];  /* projected features, truncated toward zero */
  uint16_t codes[10];    /* UTF-16 candidates, best first, 0xFFFF behind the last */
  int16_t distances[10]; /* 0..254, smaller is better; 0x7FFF behind the last */
} JapaneseCharResult;
#pragma pack(pop)

MOJIRD_API int32_t MOJIRD_CALL LoadJapaneseLibrary(const JapaneseLibraryParams *params);
MOJIRD_API int32_t MOJIRD_CALL RecogJapaneseChar(const JapaneseCharImage *image,
                                                 JapaneseCharResult *result);
MOJIRD_API int32_t MOJIRD_CALL FreeJapaneseLibrary(const JapaneseLibraryParams *params);

#ifdef __cplusplus
}
#endif

#endif /* MOJIRD_H */
