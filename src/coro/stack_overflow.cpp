// What a yield does when the body's live stack would not fit in stack_save: end the run rather
// than write past the save area.
#include "coro/coro.h"

#include <cstdio>
#include <cstdlib>

extern "C" void coro_stack_overflow(void) {
    std::fputs("zipwalk: walker stack exceeds the coroutine save area\n", stderr);
    std::exit(EXIT_STACK_OVERFLOW);
}
