// Entry point: checks the command line, opens the two files by the mode's rules, runs the pump,
// and turns anything that did not reach its file into a failing exit status.
#include "driver/driver.h"
#include "driver/entry_files.h"
#include "driver/password.h"
#include "extract/extract.h"
#include "extract/manifest.h"
#include "extract/terminal_text.h"
#include "walk/walk.h"

#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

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

// Whether an existing file at path is the open input itself, however either is named (links,
// ./, case, standard input redirected from it): opening it for writing would empty the archive
// before a byte is read. Character devices never are: the null device may be both. A pipe
// cannot be, and one the shell fills from the output file was emptied before the program ran.
#ifdef _WIN32
// The 128-bit id where the volume gives one, else the volume serial and 64-bit index; an id
// of 0 identifies nothing.
struct FileIdentity {
    bool known;
    uint64_t volume;
    uint8_t id[16];
};

static FileIdentity identity_of(HANDLE file) {
    FileIdentity identity = {false, 0, {}};
    if (GetFileType(file) != FILE_TYPE_DISK) return identity;
    FILE_ID_INFO info;
    static const uint8_t none[16] = {};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info)) {
        identity.volume = info.VolumeSerialNumber;
        std::memcpy(identity.id, &info.FileId, sizeof identity.id);
    } else {
        BY_HANDLE_FILE_INFORMATION basic;
        if (!GetFileInformationByHandle(file, &basic)) return identity;
        identity.volume = basic.dwVolumeSerialNumber;
        const uint64_t index = uint64_t{basic.nFileIndexHigh} << 32 | basic.nFileIndexLow;
        std::memcpy(identity.id, &index, sizeof index);
    }
    identity.known = std::memcmp(identity.id, none, sizeof none) != 0;
    return identity;
}

static bool is_the_input(std::FILE *input, const wchar_t *path) {
    // No access rights asked: this only identifies the file, whoever holds it open.
    HANDLE named = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    HANDLE opened = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    const FileIdentity a = identity_of(opened);
    const FileIdentity b = identity_of(named);
    CloseHandle(named);
    // A handle inherited from outside Windows (Wine's redirected standard input) tells no
    // volume: its id alone decides, erring towards refusing the output.
    const bool same_volume = a.volume == b.volume || a.volume == 0 || b.volume == 0;
    return a.known && b.known && same_volume && std::memcmp(a.id, b.id, sizeof a.id) == 0;
}
#else
static bool is_the_input(std::FILE *input, const char *path) {
    struct stat opened, named;
    if (stat(path, &named) != 0 || fstat(fileno(input), &opened) != 0) return false;
    if (S_ISCHR(opened.st_mode) || S_ISCHR(named.st_mode)) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}
#endif

static EntryFiles entry_files;
static char manifest_buffer[1 << 16];

// What extract mode settles once for the run, rather than once an entry: the manifest leaves in
// 64 KiB writes where it goes to a file or a pipe (a terminal still sees each line), and the time
// zone that entry times are read in is looked up once.
static void prepare_extract_output() {
#ifdef _WIN32
    const bool to_terminal = _isatty(_fileno(stdout));
#else
    const bool to_terminal = isatty(fileno(stdout));
    // While TZ is unset, glibc's mktime looks at /etc/localtime again on every call; named, it
    // is read once.
    setenv("TZ", ":/etc/localtime", 0);
#endif
    if (!to_terminal) std::setvbuf(stdout, manifest_buffer, _IOFBF, sizeof manifest_buffer);
}

// Extract mode: the entries into the folder at folder_path, the manifest on standard output.
template <typename Char>
static int run_extract(std::FILE *input, const Char *folder_path, const PasswordSources *sources) {
    entry_files.shared = &extract_shared;
    if (const char *why = take_password(sources)) {
        std::fprintf(stderr, "zipwalk: --password-file: %s\n", why);
        return EXIT_INPUT_UNOPENABLE;
    }
    if (is_the_input(input, folder_path)) {
        print_path_line(folder_path, "it is the input");
        return EXIT_OUTPUT_UNOPENABLE;
    }
    if (const char *refused = open_extract_folder(&entry_files, folder_path)) {
        print_path_line(folder_path, refused);
        return EXIT_OUTPUT_UNOPENABLE;
    }
    prepare_extract_output();
    const int status = extract_entries(&context, input, &entry_files);
    std::fclose(input);
    if (entry_files.write_error) {
        char what[160];
        std::snprintf(what, sizeof what, "a file in it could not be written: %s",
                      std::strerror(entry_files.write_error));
        print_path_line(folder_path, what);
    }
    return status;
}

template <typename Char>
int run_zipwalk(Char mode_first, const Char *input_path, const Char *output_path,
                const PasswordSources *sources) {
    bool dump_mode = mode_first == Char('d');
    if (mode_first == Char('e')) {
        std::FILE *input = open_input(input_path);
        if (!input) {
            print_path_line(input_path, "it cannot be opened for reading");
            return EXIT_INPUT_UNOPENABLE;
        }
        return run_extract(input, output_path, sources);
    }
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

static const char USAGE[] =
    "usage: zipwalk <mode> <input> <output>  (mode d lists; e extracts into the folder <output>;"
    " any other mode lists and decodes; input - is standard input)\n";
static const char EXTRACT_USAGE[] =
    "       zipwalk e <input> <folder> [option...] [pattern...]\n"
    "extract mode takes these after the folder, in any order:\n"
    "  <pattern>               only the entries whose names match one (* ? [...]; * takes /)\n"
    "  --exclude <pattern>     not the entries whose names match it (repeatable)\n"
    "  --password-file <file>  the password of encrypted entries: the file's first line\n"
    "  --                      what follows is patterns, even where it begins with -\n";

template <typename Char> static bool is_text(const Char *arg, const char *text) {
    for (; *text; arg++, text++)
        if (*arg != Char(*text)) return false;
    return *arg == Char('\0');
}

#ifdef _WIN32
// The command line's arguments as UTF-8, kept for the run: Windows limits the whole line to
// 32767 UTF-16 units, each at most 3 bytes of UTF-8.
static char argument_text[3 * 32768 + 32768];
static size_t argument_text_used;

static const char *utf8_argument(const wchar_t *arg) {
    char *out = argument_text + argument_text_used;
    const int room = static_cast<int>(sizeof argument_text - argument_text_used);
    const int n = WideCharToMultiByte(CP_UTF8, 0, arg, -1, out, room, nullptr, nullptr);
    if (n <= 0) return nullptr;
    argument_text_used += static_cast<size_t>(n);
    return out;
}
#else
static const char *utf8_argument(const char *arg) {
    return arg;
}
#endif

// Extract mode's arguments after the folder, options and patterns in any order, into
// extract_options. False, after a line on standard error that says why, where they are wrong.
template <typename Char>
static bool read_extract_arguments(int count, Char **args, bool input_is_standard_input) {
    EntryChoice *choice = &extract_options.choice;
    bool options_ended = false;
    for (int i = 0; i < count; i++) {
        const Char *arg = args[i];
        bool excludes = false;
        if (!options_ended && arg[0] == Char('-')) {
            if (is_text(arg, "--")) {
                options_ended = true;
                continue;
            }
            const bool takes_file = is_text(arg, "--password-file");
            excludes = is_text(arg, "--exclude");
            const char *option = utf8_argument(arg);
            if (!takes_file && !excludes) {
                print_named_line(option, "unknown option");
                return false;
            }
            if (i + 1 == count) {
                print_named_line(option,
                                 takes_file ? "a file must follow" : "a pattern must follow");
                return false;
            }
            arg = args[++i];
            if (takes_file) {
                if (input_is_standard_input && is_text(arg, "-")) {
                    std::fputs("zipwalk: --password-file -: standard input is the archive\n",
                               stderr);
                    return false;
                }
                extract_options.password_file = utf8_argument(arg);
                continue;
            }
        }
        if (choice->count == NAME_PATTERNS_MAX) {
            std::fprintf(stderr, "zipwalk: more than %u patterns\n", NAME_PATTERNS_MAX);
            return false;
        }
        choice->patterns[choice->count++] = {utf8_argument(arg), excludes, false};
        if (!excludes) choice->included++;
    }
    return true;
}

// One argument, -h or --help: the usage on standard output, with extract mode's options;
// --version: the version. Any other wrong command line: the usage line on standard error,
// status 1.
template <typename Char> static int usage(int argc, Char **argv) {
    const auto is = is_text<Char>;
    if (argc == 2 && (is(argv[1], "-h") || is(argv[1], "--help"))) {
        std::fputs(USAGE, stdout);
        std::fputs(EXTRACT_USAGE, stdout);
        return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_WRITE_FAILED;
    }
    if (argc == 2 && is(argv[1], "--version")) {
        std::fputs("zipwalk " ZIPWALK_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_WRITE_FAILED;
    }
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}

// Extract mode reads the arguments after its folder before it touches a file; the other modes
// ignore them.
template <typename Char> static int run_command_line(int argc, Char **argv) {
    if (argc < 4) return usage(argc, argv);
    const bool extracting = argv[1][0] == Char('e');
    if (extracting && !read_extract_arguments(argc - 4, argv + 4, is_text(argv[2], "-"))) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    // The password file, as the options gave it (UTF-8), and whether it could clash with the
    // archive on standard input.
    const PasswordSources sources = {extract_options.password_file, is_text(argv[2], "-")};
    return run_zipwalk(argv[1][0], argv[2], argv[3], &sources);
}

#ifdef _WIN32
int wmain(int argc, wchar_t **argv) {
    return run_command_line(argc, argv);
}
#else
int main(int argc, char **argv) {
    return run_command_line(argc, argv);
}
#endif
