// The two decoder libraries, bound by name when the program starts.
#include "decode/decode.h"
#include "decode/decoder_abi.h"

const DecoderLibrary MP3_LIBRARY = {depmp_Init, depmp_Decompress, depmp_Quit, nullptr};
const DecoderLibrary JPEG_LIBRARY = {dejpg_Init, dejpg_Decompress, dejpg_Quit, nullptr};
