// The fuzz targets' one check: a failed condition is a crash the fuzzer reports and keeps.
#pragma once

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) __builtin_trap();                                                        \
    } while (0)
