// The test double built as a decoder library of either name (DOUBLE_DEPMP or DOUBLE_DEJPG).
// ZIPWALK_DOUBLE_DEPMP / ZIPWALK_DOUBLE_DEJPG choose its behaviour at each Init;
// ZIPWALK_DOUBLE_LOG names a file that every call of either library is appended to.
#include "decode/decoder_abi.h"
#include "double_decoder.h"

#ifdef DOUBLE_DEPMP
#define DOUBLE_NAME "depmp"
#define DOUBLE_ENV "ZIPWALK_DOUBLE_DEPMP"
#else
#define DOUBLE_NAME "dejpg"
#define DOUBLE_ENV "ZIPWALK_DOUBLE_DEJPG"
#endif

static DoubleDecoder decoder(DOUBLE_NAME);

static int32_t double_init() {
    decoder.config = parse_double_config(std::getenv(DOUBLE_ENV));
    if (!decoder.log) {
        const char *path = std::getenv("ZIPWALK_DOUBLE_LOG");
        if (path) decoder.log = std::fopen(path, "a");
    }
    return decoder.init();
}

static int32_t double_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out,
                                 int32_t *out_count) {
    return decoder.decompress(in, in_count, out, out_count);
}

#ifdef DOUBLE_DEPMP
int32_t depmp_Init(void) {
    return double_init();
}
int32_t depmp_Decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    return double_decompress(in, in_count, out, out_count);
}
int32_t depmp_Quit(void) {
    return decoder.quit();
}
#else
int32_t dejpg_Init(void) {
    return double_init();
}
int32_t dejpg_Decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    return double_decompress(in, in_count, out, out_count);
}
int32_t dejpg_Quit(void) {
    return decoder.quit();
}
#endif
