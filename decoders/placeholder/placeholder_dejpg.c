/* Placeholder dejpg library: refuses every decoding, so entries of its method are skipped.
 * Shipped where no real decoder is built; put a real dejpg_corvane64 library in its place. */
#include "decode/decoder_abi.h"

int32_t dejpg_Init(void) { return 1; }

int32_t dejpg_Decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    (void)in;
    (void)in_count;
    (void)out;
    *out_count = 0;
    return -1;
}

int32_t dejpg_Quit(void) { return 0; }
