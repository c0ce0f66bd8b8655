// dejpg, the method 96 decoder: rebuilds the original JPEG file, byte for byte, from a JPEG XL
// file made by lossless JPEG transcoding, with libjxl's streaming decoder on the calling thread.
// Anything else (no reconstruction data, damage, truncation) ends negative with all input eaten.
#include "decode/decoder_abi.h"

#include <jxl/decode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif
#ifdef ZIPWALK_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

#ifndef ZIPWALK_DECODER_MEMORY_CAP
#define ZIPWALK_DECODER_MEMORY_CAP (1ull << 30)
#endif

namespace {

// What differs between the platforms: how libjxl is loaded, and the calls that point standard
// error elsewhere for a while.
#ifdef _WIN32
using Library = HMODULE;

// The longest path Windows hands out, in UTF-16 units with its terminator.
constexpr DWORD LONGEST_PATH = 32768;

// libjxl's DLL ships beside this one and is loaded from there, whatever the search path holds.
Library open_library(const char *name) {
    static wchar_t path[LONGEST_PATH];
    HMODULE self;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&open_library), &self))
        return nullptr;
    DWORD len = GetModuleFileNameW(self, path, LONGEST_PATH);
    while (len > 0 && path[len - 1] != L'\\' && path[len - 1] != L'/')
        --len;
    size_t name_len = std::strlen(name);
    if (len == 0 || len + name_len >= LONGEST_PATH) return nullptr;
    for (size_t i = 0; i <= name_len; ++i)
        path[len + i] = wchar_t(static_cast<unsigned char>(name[i]));
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
void *find_symbol(Library library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(library, name));
}
void close_library(Library library) {
    FreeLibrary(library);
}

int copy_of_stderr() {
    return _dup(2);
}
int open_null() {
    return _open("NUL", _O_WRONLY | _O_NOINHERIT);
}
void point_stderr_at(int fd) {
    _dup2(fd, 2);
}
void close_fd(int fd) {
    _close(fd);
}
#else
using Library = void *;

Library open_library(const char *name) {
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}
void *find_symbol(Library library, const char *name) {
    return dlsym(library, name);
}
void close_library(Library library) {
    dlclose(library);
}

int copy_of_stderr() {
    return fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}
int open_null() {
    return open("/dev/null", O_WRONLY | O_CLOEXEC);
}
void point_stderr_at(int fd) {
    dup2(fd, STDERR_FILENO);
}
void close_fd(int fd) {
    close(fd);
}
#endif

constexpr uint64_t MEMORY_CAP = ZIPWALK_DECODER_MEMORY_CAP;
constexpr size_t FIRST_OUT_CAP = 65536;

// This libjxl sends only its decoder object through the memory manager; the rest of what it
// holds is estimated: per pixel (coefficient planes, measured near 8 bytes for 4:4:4 colour)
// and a copy of the codestream, taken to be as large as all input consumed.
constexpr uint64_t BYTES_PER_PIXEL = 12;

// libjxl is loaded when the first decoding starts rather than with the program: its start-up
// work (timer calibration among it) would otherwise slow every run, JPEG entries or not. It
// stays loaded for the rest of the process, as a linked library would.
#define LIBJXL_ENTRY_POINTS(X)                                                                     \
    X(JxlDecoderCreate)                                                                            \
    X(JxlDecoderDestroy)                                                                           \
    X(JxlDecoderSubscribeEvents)                                                                   \
    X(JxlDecoderSetInput)                                                                          \
    X(JxlDecoderReleaseInput)                                                                      \
    X(JxlDecoderProcessInput)                                                                      \
    X(JxlDecoderGetBasicInfo)                                                                      \
    X(JxlDecoderSetJPEGBuffer)                                                                     \
    X(JxlDecoderReleaseJPEGBuffer)

struct Jxl {
#define DECLARE_POINTER(name) decltype(&::name) name;
    LIBJXL_ENTRY_POINTS(DECLARE_POINTER)
#undef DECLARE_POINTER
};

Jxl jxl;

bool load_jxl() {
    static Library library;
    if (library) return true;
    Library handle = open_library(JXL_SONAME);
    if (!handle) return false;
    bool found = true;
#define FIND_POINTER(name)                                                                         \
    jxl.name = reinterpret_cast<decltype(&::name)>(find_symbol(handle, #name));                    \
    found = found && jxl.name;
    LIBJXL_ENTRY_POINTS(FIND_POINTER)
#undef FIND_POINTER
    if (!found) {
        close_library(handle);
        return false;
    }
    library = handle;
    return true;
}

enum Phase {
    NEEDS_INPUT, // libjxl wants more bytes
    PAUSED,      // libjxl filled the JPEG buffer and waits for it to be emptied
    FINISHED,    // the JPEG is complete: deliver what is pending, then end with 0
    FAILED,      // nothing more is written: eat the input, then end with -1
};

struct State {
    JxlDecoder *dec;
    JxlMemoryManager manager;
    uint64_t allocated; // blocks held: ours and libjxl's managed ones
    uint64_t estimated; // libjxl's unmanaged memory for the image, once its size is known
    uint64_t taken;     // input bytes consumed so far
    Phase phase;
    bool have_jpeg; // the reconstruction data came and the JPEG buffer is in place
    // Bytes reported consumed that libjxl has not processed yet; they go before the next input.
    uint8_t *held;
    size_t held_len, held_cap;
    // The reconstructed JPEG; out_pos..out_len is still to deliver.
    uint8_t *out;
    size_t out_cap, out_pos, out_len;
    int quiet_fd, stderr_fd; // /dev/null and a copy of standard error, or -1
};

State *state;

bool fits(uint64_t bytes) {
    uint64_t used = state->allocated + state->estimated + state->taken;
    return used <= MEMORY_CAP && bytes <= MEMORY_CAP - used;
}

bool charge(uint64_t bytes) {
    if (!fits(bytes)) return false;
    state->allocated += bytes;
    return true;
}

// Managed blocks carry their size in front, so that frees can be counted.
constexpr size_t HEADER = 16;

void *managed_alloc(void *, size_t size) {
    if (size > MEMORY_CAP || !charge(size + HEADER)) return nullptr;
    auto *block = static_cast<uint8_t *>(std::malloc(size + HEADER));
    if (!block) {
        state->allocated -= size + HEADER;
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + HEADER;
}

void managed_free(void *, void *address) {
    if (!address) return;
    uint8_t *block = static_cast<uint8_t *>(address) - HEADER;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    state->allocated -= size + HEADER;
    std::free(block);
}

// This libjxl reports damaged input on standard error, and the program prints nothing: while
// libjxl works, standard error points at the null device. Sanitizer reports still reach it.
struct Quiet {
    Quiet() {
        if (state->quiet_fd < 0) return;
#ifdef ZIPWALK_ASAN
        __sanitizer_set_report_fd(reinterpret_cast<void *>(intptr_t(state->stderr_fd)));
#endif
        point_stderr_at(state->quiet_fd);
    }
    ~Quiet() {
        if (state->quiet_fd < 0) return;
        point_stderr_at(state->stderr_fd);
#ifdef ZIPWALK_ASAN
        __sanitizer_set_report_fd(reinterpret_cast<void *>(intptr_t(2)));
#endif
    }
};

void release_all() {
    if (!state) return;
    if (state->dec) jxl.JxlDecoderDestroy(state->dec);
    if (state->quiet_fd >= 0) close_fd(state->quiet_fd);
    if (state->stderr_fd >= 0) close_fd(state->stderr_fd);
    std::free(state->held);
    std::free(state->out);
    std::free(state);
    state = nullptr;
}

void fail() {
    state->phase = FAILED;
    state->out_pos = state->out_len = 0;
    state->held_len = 0;
}

// Makes room for `more` bytes after the held ones.
bool reserve_held(size_t more) {
    size_t need = state->held_len + more;
    if (need <= state->held_cap) return true;
    size_t cap = state->held_cap ? state->held_cap : 4096;
    while (cap < need)
        cap *= 2;
    if (!charge(cap - state->held_cap)) return false;
    void *grown = std::realloc(state->held, cap);
    if (!grown) {
        state->allocated -= cap - state->held_cap;
        return false;
    }
    state->held = static_cast<uint8_t *>(grown);
    state->held_cap = cap;
    return true;
}

// A transcoded JPEG is seldom twice the size of its JPEG XL file, so one regrowth usually does.
bool grow_out() {
    size_t cap = state->out_cap * 2;
    if (cap < state->taken * 2 + FIRST_OUT_CAP) cap = state->taken * 2 + FIRST_OUT_CAP;
    if (!charge(cap - state->out_cap)) return false;
    std::free(state->out);
    state->out = static_cast<uint8_t *>(std::malloc(cap));
    state->out_cap = cap;
    if (!state->out) {
        state->allocated -= cap;
        state->out_cap = 0;
        return false;
    }
    return true;
}

bool image_fits(JxlDecoder *dec) {
    JxlBasicInfo info;
    if (jxl.JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) return false;
    uint64_t pixels = uint64_t(info.xsize) * info.ysize;
    if (pixels > MEMORY_CAP / BYTES_PER_PIXEL) return false;
    uint64_t need = pixels * BYTES_PER_PIXEL;
    if (!fits(need)) return false;
    state->estimated = need;
    return true;
}

// Runs libjxl until it needs input, has filled the JPEG buffer, is done, or fails.
void step() {
    JxlDecoder *dec = state->dec;
    Quiet quiet;
    for (;;) {
        switch (jxl.JxlDecoderProcessInput(dec)) {
        case JXL_DEC_BASIC_INFO:
            if (!image_fits(dec)) return fail();
            break;
        case JXL_DEC_JPEG_RECONSTRUCTION:
            if (jxl.JxlDecoderSetJPEGBuffer(dec, state->out, state->out_cap) != JXL_DEC_SUCCESS)
                return fail();
            state->have_jpeg = true;
            break;
        case JXL_DEC_JPEG_NEED_MORE_OUTPUT:
            state->out_pos = 0;
            state->out_len = state->out_cap - jxl.JxlDecoderReleaseJPEGBuffer(dec);
            if (state->out_len) {
                state->phase = PAUSED;
                return;
            }
            // This libjxl writes the JPEG whole or not at all: grow the buffer and go again.
            if (!grow_out() ||
                jxl.JxlDecoderSetJPEGBuffer(dec, state->out, state->out_cap) != JXL_DEC_SUCCESS)
                return fail();
            break;
        case JXL_DEC_FULL_IMAGE:
            if (!state->have_jpeg) return fail();
            state->out_pos = 0;
            state->out_len = state->out_cap - jxl.JxlDecoderReleaseJPEGBuffer(dec);
            state->phase = FINISHED;
            return;
        case JXL_DEC_NEED_MORE_INPUT:
            state->phase = NEEDS_INPUT;
            return;
        default: // an error, or an image that asks for pixel buffers: there is no JPEG inside
            return fail();
        }
    }
}

// Runs libjxl on the held bytes followed by `fresh`, and returns how many fresh bytes are
// consumed: all of them, unless libjxl has stopped short of them for good (the JPEG is done,
// or being written), when those it left are given back: a clean end eats nothing past the file.
size_t run(const uint8_t *fresh, size_t fresh_len) {
    if (!fits(fresh_len)) {
        fail();
        return fresh_len;
    }
    const uint8_t *src = fresh;
    size_t len = fresh_len;
    if (state->held_len) {
        if (!reserve_held(fresh_len)) {
            fail();
            return fresh_len;
        }
        if (fresh_len) std::memcpy(state->held + state->held_len, fresh, fresh_len);
        state->held_len += fresh_len;
        src = state->held;
        len = state->held_len;
    }
    static const uint8_t nothing = 0;
    if (jxl.JxlDecoderSetInput(state->dec, len ? src : &nothing, len) != JXL_DEC_SUCCESS) {
        fail();
        return fresh_len;
    }
    step();
    size_t left = jxl.JxlDecoderReleaseInput(state->dec);
    if (state->phase == FAILED) return fresh_len;
    size_t given_back = 0;
    if (state->phase == PAUSED || state->phase == FINISHED)
        given_back = left < fresh_len ? left : fresh_len;
    size_t keep = left - given_back;
    if (src == state->held) {
        std::memmove(state->held, state->held + len - left, keep);
    } else if (keep) {
        if (!reserve_held(keep)) {
            fail();
            return fresh_len;
        }
        std::memcpy(state->held, src + len - left, keep);
    }
    state->held_len = keep;
    return fresh_len - given_back;
}

} // namespace

extern "C" int32_t dejpg_Init(void) {
    release_all();
    if (!load_jxl()) return 1;
    state = static_cast<State *>(std::calloc(1, sizeof(State)));
    if (!state) return 1;
    state->quiet_fd = state->stderr_fd = -1;
    state->manager = {nullptr, managed_alloc, managed_free};
    state->out = static_cast<uint8_t *>(std::malloc(FIRST_OUT_CAP));
    state->out_cap = FIRST_OUT_CAP;
    state->allocated = sizeof(State) + FIRST_OUT_CAP;
    state->dec = jxl.JxlDecoderCreate(&state->manager);
    if (!state->out || !state->dec ||
        jxl.JxlDecoderSubscribeEvents(state->dec, JXL_DEC_BASIC_INFO | JXL_DEC_JPEG_RECONSTRUCTION |
                                                      JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS) {
        release_all();
        return 1;
    }
    state->stderr_fd = copy_of_stderr();
    if (state->stderr_fd >= 0) state->quiet_fd = open_null();
    state->phase = NEEDS_INPUT;
    return 0;
}

extern "C" int32_t dejpg_Decompress(const uint8_t *in, int32_t *in_count, uint8_t *out,
                                    int32_t *out_count) {
    if (!state) {
        *out_count = 0;
        return -1;
    }
    for (;;) {
        if (state->out_pos < state->out_len) {
            size_t n = state->out_len - state->out_pos;
            if (n > size_t(*out_count)) n = size_t(*out_count);
            std::memcpy(out, state->out + state->out_pos, n);
            state->out_pos += n;
            *out_count = int32_t(n);
            bool drained = state->out_pos == state->out_len;
            return state->phase == FINISHED && drained ? 0 : 2;
        }
        switch (state->phase) {
        case FINISHED:
            *out_count = 0;
            return 0;
        case FAILED:
            if (*in_count > 0) return 1;
            *out_count = 0;
            return -1;
        case PAUSED:
            // The JPEG buffer is empty again: let libjxl go on writing into it.
            if (jxl.JxlDecoderSetJPEGBuffer(state->dec, state->out, state->out_cap) !=
                JXL_DEC_SUCCESS)
                fail();
            else
                run(nullptr, 0);
            break;
        case NEEDS_INPUT: {
            // libjxl finds the end of its frames itself, so an end of input here is a cut.
            if (*in_count == 0) {
                fail();
                break;
            }
            size_t taken = run(in, size_t(*in_count));
            state->taken += taken;
            *in_count = int32_t(taken);
            return 1;
        }
        }
    }
}

extern "C" int32_t dejpg_Quit(void) {
    release_all();
    return 0;
}
