// The password's three sources and its wiping. Reads go straight into password_shared with the
// system's own calls, never through a stdio buffer that would keep a copy.
#include "driver/password.h"
#include "decode/crypto.h"
#include "decode/decrypt.h"

#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

constexpr char PASSWORD_VARIABLE[] = "ZIPWALK_PASSWORD";
constexpr char PROMPT[] = "Password: ";

// Up to the first line end of what password_shared.bytes holds after `held` bytes were read:
// the password is what comes before it. False where the line does not fit.
static bool keep_first_line(size_t held, bool ended) {
    const uint8_t *bytes = password_shared.bytes;
    const void *lf = std::memchr(bytes, '\n', held);
    size_t n = lf ? static_cast<size_t>(static_cast<const uint8_t *>(lf) - bytes) : held;
    if (!lf && !ended) return false;
    if (n > 0 && bytes[n - 1] == '\r') n--;
    password_shared.length = n;
    password_shared.known = true;
    return true;
}

#ifdef _WIN32
static wchar_t wide_bytes[PASSWORD_MAX];

// UTF-16 from the system into the password's UTF-8; false where it does not fit.
static bool take_wide(const wchar_t *text, int n) {
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, text, n, reinterpret_cast<char *>(password_shared.bytes),
                            static_cast<int>(PASSWORD_MAX), nullptr, nullptr);
    if (n > 0 && written <= 0) return false;
    password_shared.length = static_cast<size_t>(written);
    password_shared.known = true;
    return true;
}

static int open_password_file(const char *path) {
    static wchar_t wide_path[32768];
    if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide_path, 32768)) return -1;
    return _wopen(wide_path, _O_RDONLY | _O_BINARY);
}
static long read_some(int fd, uint8_t *to, size_t n) {
    return _read(fd, to, static_cast<unsigned>(n));
}
static void close_file(int fd) {
    _close(fd);
}
#else
static int open_password_file(const char *path) {
    return open(path, O_RDONLY | O_CLOEXEC);
}
static long read_some(int fd, uint8_t *to, size_t n) {
    return static_cast<long>(read(fd, to, n));
}
static void close_file(int fd) {
    close(fd);
}
#endif

// The file's first line, read until a line end or the end of the file; none where that is too
// long for PASSWORD_MAX.
static const char *read_password_file(int fd) {
    size_t held = 0;
    bool ended = false;
    while (held < PASSWORD_MAX && !std::memchr(password_shared.bytes, '\n', held)) {
        const long n = read_some(fd, password_shared.bytes + held, PASSWORD_MAX - held);
        if (n < 0) return "the password file cannot be read";
        if (n == 0) {
            ended = true;
            break;
        }
        held += static_cast<size_t>(n);
    }
    if (!keep_first_line(held, ended)) return "the password in the file is too long";
    return nullptr;
}

const char *take_password(const PasswordSources *sources) {
    password_shared.length = 0;
    password_shared.known = false;
    password_shared.asked = false;
    if (sources->file) {
        const bool from_stdin = std::strcmp(sources->file, "-") == 0;
        if (from_stdin && sources->input_is_stdin)
            return "the password file cannot be standard input while the archive is";
        const int fd = from_stdin ? 0 : open_password_file(sources->file);
        if (fd < 0) return "the password file cannot be opened";
        const char *why = read_password_file(fd);
        if (!from_stdin) close_file(fd);
        if (why) wipe_password();
        return why;
    }
#ifdef _WIN32
    const DWORD n = GetEnvironmentVariableW(L"ZIPWALK_PASSWORD", wide_bytes, PASSWORD_MAX);
    if (n > 0 && n < PASSWORD_MAX && !take_wide(wide_bytes, static_cast<int>(n))) wipe_password();
#else
    if (const char *value = std::getenv(PASSWORD_VARIABLE)) {
        const size_t n = std::strlen(value);
        if (n <= PASSWORD_MAX) {
            std::memcpy(password_shared.bytes, value, n);
            password_shared.length = n;
            password_shared.known = true;
        }
    }
#endif
    return nullptr;
}

#ifdef _WIN32
void ask_password(void) {
    password_shared.asked = true;
    if (password_shared.known) return;
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode)) {
        HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD written = 0;
        // Echo goes off before the prompt shows.
        SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~DWORD{ENABLE_ECHO_INPUT});
        if (out != INVALID_HANDLE_VALUE)
            WriteConsoleA(out, PROMPT, sizeof PROMPT - 1, &written, nullptr);
        DWORD n = 0;
        if (ReadConsoleW(in, wide_bytes, PASSWORD_MAX, &n, nullptr)) {
            DWORD end = 0;
            while (end < n && wide_bytes[end] != L'\r' && wide_bytes[end] != L'\n')
                end++;
            if (end < n && !take_wide(wide_bytes, static_cast<int>(end))) wipe_password();
        }
        SetConsoleMode(in, mode);
        if (out != INVALID_HANDLE_VALUE) {
            WriteConsoleA(out, "\r\n", 2, &written, nullptr);
            CloseHandle(out);
        }
    }
    CloseHandle(in);
    password_shared.asked = true;
}
#else
void ask_password(void) {
    password_shared.asked = true;
    if (password_shared.known) return;
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return; // no terminal: no password
    struct termios saved, quiet;
    if (tcgetattr(tty, &saved) == 0) {
        quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL | ICANON;
        // Echo goes off before the prompt shows, and what was typed before it is dropped: an
        // answer to the prompt is never flushed, nor shown.
        if (tcsetattr(tty, TCSAFLUSH, &quiet) == 0) {
            if (write(tty, PROMPT, sizeof PROMPT - 1) >= 0) {
                // Canonical mode: one read is one line.
                const long n = read_some(tty, password_shared.bytes, PASSWORD_MAX);
                if (n > 0 && !keep_first_line(static_cast<size_t>(n), true)) wipe_password();
            }
            tcsetattr(tty, TCSANOW, &saved);
        }
    }
    close(tty);
    password_shared.asked = true;
}
#endif

void wipe_password(void) {
    wipe_secret(password_shared.bytes, sizeof password_shared.bytes);
#ifdef _WIN32
    wipe_secret(wide_bytes, sizeof wide_bytes);
#else
    // The environment's copy is this process's memory too.
    if (char *value = std::getenv(PASSWORD_VARIABLE)) wipe_secret(value, std::strlen(value));
#endif
    password_shared.length = 0;
    password_shared.known = false;
    password_shared.asked = false;
}
