// Creating extract mode's folders and files, inside the folder only. Every path comes from
// entry_path, which keeps it inside; folders merge with those standing, files never replace.
#include "driver/entry_files.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <sys/utime.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

// Turns the path held in the shared extract state into files beneath one destination folder.
// open_extract_folder must succeed first; then, for each entry, open_entry_file makes the path
// component by component, write_entry_file feeds the descriptor left in current, and
// close_entry_file dates and releases it. While current is -1, writing and closing do nothing. The
// Windows and POSIX halves each supply make_folder and create_file, which tell a clash, curable by
// numbering, from any other failure.
static char numbered[sizeof(ExtractShared::path)];
static char unnumbered[sizeof(ExtractShared::path)];

#ifdef _WIN32
static wchar_t wide[32768 + 8];

// The folder's prefix and path[0..n) in UTF-16, '/' as '\'; false when it is too long.
static bool wide_path(const EntryFiles *files, const char *path, size_t n) {
    std::memcpy(wide, files->folder, files->folder_length * sizeof(wchar_t));
    // One unit stays free for the terminator, since a conversion given an explicit length writes
    // none. Too little room makes it return 0. An n of 0 would be an error to it as well, so that
    // case skips the call and leaves the bare folder.
    const int room = static_cast<int>(32768 - files->folder_length - 1);
    int got = n ? MultiByteToWideChar(CP_UTF8, 0, path, static_cast<int>(n),
                                      wide + files->folder_length, room)
                : 0;
    if (n && got == 0) return false;
    for (int i = 0; i < got; i++)
        if (wide[files->folder_length + i] == L'/') wide[files->folder_length + i] = L'\\';
    wide[files->folder_length + got] = 0;
    return true;
}

static bool make_folder(const EntryFiles *files, const char *path, size_t n, bool *clashed) {
    *clashed = false;
    if (!wide_path(files, path, n)) return false;
    if (CreateDirectoryW(wide, nullptr)) return true;
    // Creation also fails when the name is taken: a standing folder is merged with, anything else
    // there is a clash, and nothing there means another kind of failure.
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    *clashed = attributes != INVALID_FILE_ATTRIBUTES;
    return false;
}

static int create_file(const EntryFiles *files, const char *path, size_t n, bool *clashed) {
    *clashed = false;
    if (!wide_path(files, path, n)) return -1;
    int fd = _wopen(wide, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    // A folder standing under the name may be reported as an access error rather than EEXIST, so
    // the name itself is looked up too.
    if (fd < 0) *clashed = errno == EEXIST || GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
    return fd;
}

bool open_extract_folder(EntryFiles *files, const wchar_t *path) {
    ExtractShared *shared = files->shared;
    *files = EntryFiles{};
    files->shared = shared;
    // Zero would be a valid descriptor, so the cleared struct needs -1 to say that no file is
    // open.
    files->current = -1;
    HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        DWORD mode;
        // A console is a character device too; GetConsoleMode succeeds on it and so rules it out.
        const bool null_device =
            GetFileType(handle) == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode);
        CloseHandle(handle);
        if (null_device) return files->test_mode = true;
    }
    if (!CreateDirectoryW(path, nullptr)) {
        DWORD attributes = GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
        wchar_t pattern[32768];
        if (std::swprintf(pattern, 32768, L"%ls\\*", path) < 0) return false;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(pattern, &found);
        bool empty = true;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (std::wcscmp(found.cFileName, L".") && std::wcscmp(found.cFileName, L".."))
                    empty = false;
            } while (empty && FindNextFileW(search, &found));
            FindClose(search);
        }
        if (!empty) return false;
    }
    wchar_t full[32768];
    DWORD n = GetFullPathNameW(path, 32768, full, nullptr);
    // When the buffer is too small, n is the size needed, which this test also catches. The 8
    // leaves room for the longer prefix, the closing separator and the terminator.
    if (n == 0 || n + 8 >= 32768) return false;
    const bool unc = full[0] == L'\\' && full[1] == L'\\';
    int k = std::swprintf(files->folder, 32768, unc ? L"\\\\?\\UNC\\%ls\\" : L"\\\\?\\%ls\\",
                          unc ? full + 2 : full);
    if (k < 0) return false;
    files->folder_length = static_cast<size_t>(k);
    if (files->folder[k - 2] == L'\\') files->folder_length--; // a root keeps one separator
    return true;
}
#else
static int create_file(const EntryFiles *files, const char *path, size_t, bool *clashed) {
    int fd = openat(files->folder, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    *clashed = fd < 0 && errno == EEXIST;
    return fd;
}

static bool make_folder(const EntryFiles *files, const char *path, size_t, bool *clashed) {
    *clashed = false;
    if (mkdirat(files->folder, path, 0777) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat status;
    // A symbolic link counts as a clash even if it leads to a folder, so later components are not
    // created through it, outside the destination.
    if (fstatat(files->folder, path, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
        return true;
    *clashed = true;
    return false;
}

bool open_extract_folder(EntryFiles *files, const char *path) {
    ExtractShared *shared = files->shared;
    *files = EntryFiles{};
    files->shared = shared;
    files->current = -1;
    files->folder = -1;
    struct stat status, null_device;
    if (stat(path, &status) == 0 && S_ISCHR(status.st_mode) && stat("/dev/null", &null_device) == 0 &&
        status.st_rdev == null_device.st_rdev)
        return files->test_mode = true;
    const bool made = mkdir(path, 0777) == 0;
    files->folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (files->folder < 0) return false;
    if (made) return true;
    // closedir also closes the descriptor the listing was made from, so it gets a duplicate and
    // files->folder stays open for the entries.
    DIR *listing = fdopendir(dup(files->folder));
    if (!listing) return false;
    bool empty = true;
    while (dirent *e = readdir(listing))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) empty = false;
    closedir(listing);
    return empty;
}
#endif

// Each component but the last is a folder; where one clashes with a file, or the last with
// anything, that component is numbered and the rest made under the new name.
void open_entry_file(EntryFiles *files) {
    ExtractShared *shared = files->shared;
    shared->test_mode = files->test_mode;
    // Each early return below leaves this false, which is how the failure is reported.
    shared->opened = false;
    if (files->test_mode) return;
    char *path = shared->path;
    size_t length = shared->path_length;
    // For "a/b/" the length drops from 4 to 3, making "b" the last component instead of an empty
    // name.
    if (length > 0 && path[length - 1] == '/') length--;
    path[length] = '\0';
    size_t unnumbered_length = 0;
    size_t component = 0;
    uint64_t number = 1;
    for (size_t start = 0; start <= length;) {
        size_t end = start;
        while (end < length && path[end] != '/')
            end++;
        const bool last = end >= length;
        bool clashed = false, done = false;
        // Cuts the path after this component: for "a/b.txt" the first pass makes "a", the second
        // creates "a/b.txt".
        path[end] = '\0'; // made whole again below
        if (!last || shared->is_directory) {
            done = make_folder(files, path, end, &clashed);
        } else {
            files->current = create_file(files, path, end, &clashed);
            done = files->current >= 0;
        }
        if (!last) path[end] = '/';
        if (!done && !clashed) return;
        if (!done) {
            // The first clash of a component saves the path, and numbers 2, 3 and on are each
            // applied to that copy, so suffixes do not pile up.
            if (number == 1) {
                std::memcpy(unnumbered, path, length + 1);
                unnumbered_length = length;
            }
            const size_t n = numbered_component(unnumbered, unnumbered_length, component,
                                                ++number, NATIVE_PATH_RULES, numbered,
                                                sizeof numbered);
            if (n == 0) return;
            std::memcpy(path, numbered, n);
            length = shared->path_length = n;
            path[length] = '\0';
            continue; // the same component, under its new number
        }
        // A later component starts its own numbering, from a fresh copy that includes the names
        // already changed.
        number = 1;
        component++;
        start = end + 1;
        if (last) break;
    }
    shared->opened = true;
}

bool write_entry_file(EntryFiles *files, const uint8_t *bytes, size_t n) {
    // Test mode, folder entries and files that could not be created all come here; their bytes are
    // dropped and count as success.
    if (files->current < 0) return true;
    while (n > 0) {
#ifdef _WIN32
        int wrote = _write(files->current, bytes, static_cast<unsigned>(n));
#else
        ssize_t wrote = write(files->current, bytes, n);
        if (wrote < 0 && errno == EINTR) continue;
#endif
        // A write may take only part of the bytes, hence the loop; one that takes none counts as
        // failed, or the loop might not end.
        if (wrote <= 0) return !(files->write_failed = true);
        bytes += wrote;
        n -= static_cast<size_t>(wrote);
    }
    return true;
}

void close_entry_file(EntryFiles *files) {
    if (files->current < 0) return;
    // The time is set after the last write, which would otherwise change it, and before the close,
    // as it goes through the descriptor.
    const ExtractShared *shared = files->shared;
#ifdef _WIN32
    __utimbuf64 times = {shared->modified, shared->modified};
    _futime64(files->current, &times);
    if (_close(files->current) != 0) files->write_failed = true;
#else
    const timespec times[2] = {{shared->modified, 0}, {shared->modified, 0}};
    futimens(files->current, times);
    if (close(files->current) != 0) files->write_failed = true;
#endif
    // Makes a second close harmless: run_extract calls this again after the pump, which may have
    // stopped with a file still open.
    files->current = -1;
}
