// Entry point: checks the command line, opens the two files by the mode's rules, runs the pump,
// and turns anything that did not reach its file into a failing exit status.
#include "driver/driver.h"
#include "walk/walk.h"

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <sys/stat.h>

static StreamContext context;

// An open descriptor of something that is not a directory: a directory can be opened as a
// stream, but nothing can be read from it.
static bool is_readable_kind(int descriptor) {
#ifdef _WIN32
    struct _stat64 status;
    return descriptor >= 0 && _fstat64(descriptor, &status) == 0 && !(status.st_mode & _S_IFDIR);
#else
    struct stat status;
    return fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode);
#endif
}

#ifdef _WIN32
// The wide-character API: the narrow one would see names only in the ANSI code page.
static std::FILE *open_file(const wchar_t *path, bool for_writing) {
    return _wfopen(path, for_writing ? L"wb" : L"rb");
}
#else
// Linux opens a directory as a stream; Windows refuses it.
static std::FILE *open_file(const char *path, bool for_writing) {
    std::FILE *file = std::fopen(path, for_writing ? "wb" : "rb");
    if (file && !is_readable_kind(fileno(file))) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}
#endif

// An input of exactly "-" is standard input. It must be open, or the output's open would take
// its descriptor and be read as the input, and no directory. Windows hands it over in text mode,
// where a 0x1A byte ends the stream and CR LF shrinks to LF, so it is switched to binary first.
template <typename Char> static std::FILE *open_input(const Char *path) {
    if (path[0] != Char('-') || path[1] != Char('\0')) return open_file(path, false);
    if (!is_readable_kind(fileno(stdin))) return nullptr;
#ifdef _WIN32
    if (_setmode(_fileno(stdin), _O_BINARY) == -1) return nullptr;
#endif
    return stdin;
}

// Whether an existing file at path is the open input itself, however the path names it (links,
// ./, case): writing it would empty the archive before a byte is read. Standard input never is.
#ifdef _WIN32
static bool is_the_input(std::FILE *input, const wchar_t *path) {
    if (input == stdin) return false;
    // No access rights asked: this only identifies the file, whoever holds it open.
    HANDLE named = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    HANDLE opened = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    BY_HANDLE_FILE_INFORMATION a, b;
    bool same = GetFileInformationByHandle(opened, &a) && GetFileInformationByHandle(named, &b) &&
                a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}
#else
static bool is_the_input(std::FILE *input, const char *path) {
    if (input == stdin) return false;
    struct stat opened, named;
    if (stat(path, &named) != 0 || fstat(fileno(input), &opened) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}
#endif

template <typename Char>
int run_zipwalk(Char mode_first, const Char *input_path, const Char *output_path) {
    bool dump_mode = mode_first == Char('d');
    std::FILE *input = open_input(input_path);
    if (!input) return EXIT_INPUT_UNOPENABLE;
    if (!dump_mode && is_the_input(input, output_path)) return EXIT_OUTPUT_UNOPENABLE;
    std::FILE *output = open_file(output_path, !dump_mode);
    if (!output) return EXIT_OUTPUT_UNOPENABLE;

    int status = pump(&context, dump_mode ? dump_body : decode_body, input, output);

    // Closing the output flushes what stdio still holds; a failure there is lost data too.
    if (std::fclose(output) != 0 && !dump_mode) status = EXIT_WRITE_FAILED;
    std::fclose(input);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = EXIT_WRITE_FAILED;
    return status;
}

#ifdef _WIN32
int wmain(int argc, wchar_t **argv) {
    if (argc < 4) return EXIT_USAGE;
    return run_zipwalk(argv[1][0], argv[2], argv[3]);
}
#else
int main(int argc, char **argv) {
    if (argc < 4) return EXIT_USAGE;
    return run_zipwalk(argv[1][0], argv[2], argv[3]);
}
#endif
