/* The calling contract of a zipwalk entry decoder library, for anyone who writes one.
 *
 * A library decodes one ZIP entry at a time and exports three C functions, X being "depmp"
 * (method 94) or "dejpg" (method 96); files: X_corvane64.dll on Windows, libX_corvane64.so on
 * Linux. The library keeps the state of its one decoding itself; the functions take no handle.
 *
 *   X_Init()  prepares one decoding. 0: ready; anything else: refused (the entry is skipped,
 *             and zipwalk exits with status 7).
 *   X_Decompress(in, &in_count, out, &out_count)
 *             On entry in_count bytes (0..65536) are readable at in and out_count bytes
 *             (1..65536) writable at out. An in_count of 0 means no more input will come.
 *             Returns 1:  consumed in_count bytes (set it to 0..offered) and wants more input;
 *                         out_count is ignored.
 *             Returns >1: wrote out_count bytes (set it to 0..offered) and has more to deliver;
 *                         in_count is ignored, the same input is offered again.
 *             Returns 0:  as >1, and the decoding is over, successfully. zipwalk then holds
 *                         the bytes written for the entry against the CRC-32 and size the
 *                         archive stored for it; others give status 7.
 *             Returns <0: as >1, and the decoding failed; what was written stays in the
 *                         output, and zipwalk exits with status 7.
 *             Bytes not reported consumed are offered again next call; the pointers are valid
 *             only during the call. An in_count of 0 is never answered with 1. A call that
 *             breaks these rules ends the decoding, as a failed one (status 7), and so does
 *             one that writes past a size the local header stored: zipwalk keeps the bytes up
 *             to it, calls Quit at once and skips the rest of the entry's data.
 *   X_Quit()  ends the decoding begun by a successful Init; its result is not used.
 */
#ifndef ZIPWALK_DECODER_ABI_H
#define ZIPWALK_DECODER_ABI_H

#include <stdint.h>

#if defined(_WIN32) && defined(ZIPWALK_BUILDING_DECODER)
#define ZIPWALK_DECODER_API __declspec(dllexport)
#elif defined(_WIN32)
#define ZIPWALK_DECODER_API __declspec(dllimport)
#else
#define ZIPWALK_DECODER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

ZIPWALK_DECODER_API int32_t depmp_Init(void);
ZIPWALK_DECODER_API int32_t depmp_Decompress(const uint8_t *in, int32_t *in_count, uint8_t *out,
                                             int32_t *out_count);
ZIPWALK_DECODER_API int32_t depmp_Quit(void);

ZIPWALK_DECODER_API int32_t dejpg_Init(void);
ZIPWALK_DECODER_API int32_t dejpg_Decompress(const uint8_t *in, int32_t *in_count, uint8_t *out,
                                             int32_t *out_count);
ZIPWALK_DECODER_API int32_t dejpg_Quit(void);

#ifdef __cplusplus
}
#endif

#endif
