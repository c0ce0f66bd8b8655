// Creating extract mode's folders and files, inside the folder only. Every path comes from
// entry_path, which keeps it inside; folders merge with those standing, files never replace.
// Paths are walked one component at a time from folders held open, never resolved whole.
#include "driver/entry_files.h"
#include "extract/terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <sys/utime.h>
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

// A component's longest UTF-8: Windows counts COMPONENT_MAX in UTF-16 code units, each of which
// takes at most 3 bytes (a pair of 2 takes 4).
constexpr size_t COMPONENT_BYTES_MAX = 3 * COMPONENT_MAX;

// The path of the held folders (held_end[i] is a '/' in it) and the last numbered clash's path.
static char held_path[sizeof(ExtractShared::path)];
static char clash_path[sizeof(ExtractShared::path)];
static char unnumbered[COMPONENT_BYTES_MAX + 1];
static char component_name[COMPONENT_BYTES_MAX + NUMBER_SUFFIX_MAX + 1];

enum class Step : uint8_t { Done, Clashed, Failed };

#ifdef _WIN32
// Every component is opened by NtCreateFile relative to the handle of the folder before it, so no
// name is ever resolved through a folder that is not held; each held folder is opened without
// FILE_SHARE_DELETE, so it cannot be renamed or replaced while it is held, and a reparse point
// standing where a folder is wanted is refused as a clash. Relative opens also need no \\?\ path
// of the entry, however long. NtCreateFile comes from ntdll by name, so the program's imports
// stay those of the C runtime and KERNEL32.
using NtCreateFileCall = decltype(&NtCreateFile);
static NtCreateFileCall nt_create_file;
constexpr FolderHandle NO_FOLDER = nullptr;
constexpr size_t WIDE_COMPONENT_MAX = COMPONENT_MAX + NUMBER_SUFFIX_MAX + 1;
static wchar_t wide_name[WIDE_COMPONENT_MAX];
static wchar_t full_path[32768 + 8];

static void close_folder(FolderHandle folder) {
    CloseHandle(folder);
}

// An open of name[0..n) in parent with NtCreateFile; the status, and the handle when it succeeded.
static NTSTATUS open_relative(FolderHandle parent, const char *name, size_t n, ACCESS_MASK access,
                              ULONG share, ULONG disposition, ULONG options, HANDLE *handle,
                              ULONG_PTR *information) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, name, static_cast<int>(n), wide_name,
                                          static_cast<int>(WIDE_COMPONENT_MAX));
    if (units == 0) return STATUS_OBJECT_NAME_INVALID;
    UNICODE_STRING object_name;
    object_name.Buffer = wide_name;
    object_name.Length = static_cast<USHORT>(units * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes;
    // Case-insensitive, as every Win32 open is: "Case.txt" clashes with "case.txt".
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io = {};
    const NTSTATUS status = nt_create_file(handle, access | SYNCHRONIZE, &attributes, &io, nullptr,
                                           FILE_ATTRIBUTE_NORMAL, share, disposition,
                                           options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    *information = io.Information;
    return status;
}

// Windows' handles run to millions: a cached folder is never let go to make room for one.
static bool out_of_handles() {
    return false;
}

static bool is_clash(NTSTATUS status) {
    return status == STATUS_OBJECT_NAME_COLLISION || status == STATUS_NOT_A_DIRECTORY ||
           status == STATUS_FILE_IS_A_DIRECTORY;
}

// One call opens a folder that stands or makes a missing one, so whether the parent is new does
// not matter here.
static Step open_folder(FolderHandle parent, const char *name, size_t n, bool, FolderHandle *out,
                        bool *made) {
    HANDLE handle;
    ULONG_PTR information;
    const NTSTATUS status = open_relative(
        parent, name, n, FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        FILE_OPEN_IF, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &handle, &information);
    if (!NT_SUCCESS(status)) return is_clash(status) ? Step::Clashed : Step::Failed;
    *made = information == FILE_CREATED;
    if (!*made) {
        // Not GetFileInformationByHandle: it asks for the full name as well, which Wine cannot
        // give for a path beyond Linux's limit.
        FILE_ATTRIBUTE_TAG_INFO info;
        const bool known =
            GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info);
        if (!known || (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            CloseHandle(handle);
            return known ? Step::Clashed : Step::Failed; // a link or junction is not a folder
        }
    }
    *out = handle;
    return Step::Done;
}

static Step create_file(FolderHandle parent, const char *name, size_t n, int *fd) {
    HANDLE handle;
    ULONG_PTR information;
    const NTSTATUS status =
        open_relative(parent, name, n, FILE_GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE,
                      FILE_NON_DIRECTORY_FILE, &handle, &information);
    if (!NT_SUCCESS(status)) return is_clash(status) ? Step::Clashed : Step::Failed;
    *fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (*fd >= 0) return Step::Done;
    CloseHandle(handle);
    return Step::Failed;
}

// A folder or file that stands, opened with FILE_OPEN (nothing is made); a reparse point in its
// place is refused.
static HANDLE open_standing(FolderHandle parent, const char *name, size_t n, ACCESS_MASK access,
                            ULONG options) {
    HANDLE handle;
    ULONG_PTR information;
    const NTSTATUS status = open_relative(parent, name, n, access | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                                          options | FILE_OPEN_REPARSE_POINT, &handle, &information);
    if (!NT_SUCCESS(status)) return nullptr;
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

static FolderHandle open_standing_folder(FolderHandle parent, const char *name, size_t n) {
    return open_standing(parent, name, n, FILE_TRAVERSE, FILE_DIRECTORY_FILE);
}

void *open_standing_file(FolderHandle parent, const char *name, size_t n, uint32_t access) {
    return open_standing(parent, name, n, access, FILE_NON_DIRECTORY_FILE);
}

static FolderHandle duplicate_folder(FolderHandle folder) {
    HANDLE copy;
    if (!DuplicateHandle(GetCurrentProcess(), folder, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return NO_FOLDER;
    return copy;
}

static bool starts_with(const wchar_t *path, const wchar_t *prefix) {
    return std::wcsncmp(path, prefix, std::wcslen(prefix)) == 0;
}

// The folder's full path for the long-path API: a \\?\ or \\.\ path as it stands, a server's
// share as \\?\UNC\server\share, anything else made full and put after \\?\.
static bool long_path(const wchar_t *path) {
    constexpr int room = 32768;
    if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\"))
        return std::swprintf(full_path, room, L"%ls", path) >= 0;
    static wchar_t full[room];
    const DWORD n = GetFullPathNameW(path, room, full, nullptr);
    if (n == 0 || n >= room) return false;
    const bool unc = full[0] == L'\\' && full[1] == L'\\';
    return std::swprintf(full_path, room, unc ? L"\\\\?\\UNC\\%ls" : L"\\\\?\\%ls",
                         unc ? full + 2 : full) >= 0;
}

static bool is_empty_folder() {
    const size_t n = std::wcslen(full_path);
    const bool separated = n > 0 && full_path[n - 1] == L'\\';
    if (std::swprintf(full_path + n, 32768 - n, separated ? L"*" : L"\\*") < 0) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(full_path, &found);
    full_path[n] = 0;
    bool empty = true;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (std::wcscmp(found.cFileName, L".") && std::wcscmp(found.cFileName, L".."))
                empty = false;
        } while (empty && FindNextFileW(search, &found));
        FindClose(search);
    }
    return empty;
}

const char *open_extract_folder(EntryFiles *files, const wchar_t *path) {
    ExtractShared *shared = files->shared;
    *files = EntryFiles{};
    files->shared = shared;
    files->current = -1;
    files->folder = NO_FOLDER;
    HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        DWORD mode;
        const bool null_device =
            GetFileType(handle) == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode);
        CloseHandle(handle);
        if (null_device) {
            files->test_mode = true;
            return nullptr;
        }
    }
    nt_create_file = reinterpret_cast<NtCreateFileCall>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    if (!nt_create_file || !long_path(path)) return "it cannot be opened";
    const bool made = CreateDirectoryW(full_path, nullptr);
    if (!made) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(full_path);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return error == ERROR_PATH_NOT_FOUND ? "its parent folder does not exist"
                                                 : "it cannot be made";
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return "it is not a folder";
    }
    // Held without FILE_SHARE_DELETE: it stays where it is until the run ends.
    handle = CreateFileW(full_path, FILE_TRAVERSE | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "it cannot be opened";
    if (!made && !is_empty_folder()) {
        CloseHandle(handle);
        return "the folder is not empty";
    }
    files->folder = handle;
    files->folder_is_empty = true;
    return nullptr;
}

void print_path_line(const wchar_t *path, const char *what) {
    static char utf8[3 * 32768];
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr) == 0)
        utf8[0] = '\0';
    print_named_line(utf8, what);
}
#else
constexpr FolderHandle NO_FOLDER = -1;
// O_PATH: the folder is only ever a place to open from, which needs no right to list it.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

static void close_folder(FolderHandle folder) {
    close(folder);
}

// The process may hold fewer descriptors than the cache would: the last open failed for want of
// one.
static bool out_of_handles() {
    return errno == EMFILE || errno == ENFILE;
}

// A link, a file or anything else that is not a folder standing where one is wanted.
static bool is_clash(int error) {
    return error == ENOTDIR || error == ELOOP;
}

// Opens name in parent, making it where it is missing; in a parent just made there is nothing
// to look for, so it is made without looking first. A folder that another process makes between
// the look and the make is looked for once more.
static Step open_folder(FolderHandle parent, const char *name, size_t, bool parent_is_new,
                        FolderHandle *out, bool *made) {
    bool look_first = !parent_is_new;
    for (int tries = 0; tries < 2; tries++, look_first = true) {
        if (look_first) {
            *out = openat(parent, name, FOLDER_FLAGS);
            if (*out >= 0) return Step::Done;
            if (errno != ENOENT) return is_clash(errno) ? Step::Clashed : Step::Failed;
        }
        if (mkdirat(parent, name, 0777) == 0) {
            *made = true;
            *out = openat(parent, name, FOLDER_FLAGS);
            if (*out >= 0) return Step::Done;
            return is_clash(errno) ? Step::Clashed : Step::Failed;
        }
        if (errno != EEXIST) return Step::Failed;
    }
    return Step::Failed;
}

static Step create_file(FolderHandle parent, const char *name, size_t, int *fd) {
    *fd = openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (*fd >= 0) return Step::Done;
    return errno == EEXIST ? Step::Clashed : Step::Failed;
}

static FolderHandle open_standing_folder(FolderHandle parent, const char *name, size_t) {
    return openat(parent, name, FOLDER_FLAGS);
}

static FolderHandle duplicate_folder(FolderHandle folder) {
    return fcntl(folder, F_DUPFD_CLOEXEC, 0);
}

static bool is_empty_folder(int folder) {
    DIR *listing = fdopendir(dup(folder));
    if (!listing) return false;
    bool empty = true;
    while (dirent *e = readdir(listing))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) empty = false;
    closedir(listing);
    return empty;
}

const char *open_extract_folder(EntryFiles *files, const char *path) {
    ExtractShared *shared = files->shared;
    *files = EntryFiles{};
    files->shared = shared;
    files->current = -1;
    files->folder = NO_FOLDER;
    struct stat status, null_device;
    if (stat(path, &status) == 0 && S_ISCHR(status.st_mode) &&
        stat("/dev/null", &null_device) == 0 && status.st_rdev == null_device.st_rdev) {
        files->test_mode = true;
        return nullptr;
    }
    const bool made = mkdir(path, 0777) == 0;
    if (!made && errno != EEXIST)
        return errno == ENOENT || errno == ENOTDIR ? "its parent folder does not exist"
                                                   : "it cannot be made";
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno == ENOTDIR ? "it is not a folder" : "it cannot be opened";
    if (!made && !is_empty_folder(folder)) {
        close(folder);
        return "the folder is not empty";
    }
    files->folder = folder;
    files->folder_is_empty = true;
    // Read by setting it, so set back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    files->umask = mask;
    return nullptr;
}

void print_path_line(const char *path, const char *what) {
    print_named_line(path, what);
}
#endif

// Lets go of the held folders from the index keep on.
static void release_held(EntryFiles *files, size_t keep) {
    while (files->held_count > keep)
        close_folder(files->held[--files->held_count]);
}

// The paths of the cached folders, slot by slot.
static char cached_path[CACHED_FOLDERS_MAX][CACHED_PATH_MAX];

constexpr uint64_t HASH_START = 14695981039346656037u; // FNV-1a, 64 bits
constexpr uint64_t HASH_FACTOR = 1099511628211u;

static uint64_t hash_bytes(uint64_t hash, const char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++)
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * HASH_FACTOR;
    return hash;
}

// The slot that holds the folder path[0..n) hashed to hash, or CACHED_FOLDERS_MAX.
static size_t cached_slot(const FolderCache *cache, const char *path, size_t n, uint64_t hash) {
    for (size_t i = 0; i < CACHED_FOLDERS_MAX; i++)
        if (cache->hash[i] == hash && cache->last_used[i] != 0 && cache->length[i] == n &&
            std::memcmp(cached_path[i], path, n) == 0)
            return i;
    return CACHED_FOLDERS_MAX;
}

// Keeps handle as the folder path[0..n), n at most CACHED_PATH_MAX, in place of one kept for
// the same path or else of the least recently used.
static void cache_folder(FolderCache *cache, const char *path, size_t n, FolderHandle handle) {
    const uint64_t hash = hash_bytes(HASH_START, path, n);
    size_t slot = cached_slot(cache, path, n, hash);
    if (slot == CACHED_FOLDERS_MAX) {
        slot = 0; // a free slot is the least recently used of all
        for (size_t i = 1; i < CACHED_FOLDERS_MAX && cache->last_used[slot] != 0; i++)
            if (cache->last_used[i] < cache->last_used[slot]) slot = i;
    }
    if (cache->last_used[slot] != 0) close_folder(cache->handle[slot]);
    std::memcpy(cached_path[slot], path, n);
    cache->handle[slot] = handle;
    cache->hash[slot] = hash;
    cache->length[slot] = static_cast<uint16_t>(n);
    cache->last_used[slot] = ++cache->clock;
}

// The slot of the deepest cached folder on path[0..length) short of its last component, or
// CACHED_FOLDERS_MAX; a hit counts as a use.
static size_t deepest_cached(FolderCache *cache, const char *path, size_t length) {
    size_t found = CACHED_FOLDERS_MAX;
    uint64_t hash = HASH_START;
    size_t hashed = 0;
    for (size_t end = 0; end < length && end <= CACHED_PATH_MAX; end++) {
        if (path[end] != '/') continue;
        hash = hash_bytes(hash, path + hashed, end - hashed);
        hashed = end;
        const size_t slot = cached_slot(cache, path, end, hash);
        if (slot != CACHED_FOLDERS_MAX) found = slot;
    }
    if (found != CACHED_FOLDERS_MAX) cache->last_used[found] = ++cache->clock;
    return found;
}

// Lets go of the least recently used cached folder but keep; false when there is none.
static bool let_go_of_a_folder(FolderCache *cache, FolderHandle keep) {
    size_t slot = CACHED_FOLDERS_MAX;
    for (size_t i = 0; i < CACHED_FOLDERS_MAX; i++)
        if (cache->last_used[i] != 0 && cache->handle[i] != keep &&
            (slot == CACHED_FOLDERS_MAX || cache->last_used[i] < cache->last_used[slot]))
            slot = i;
    if (slot == CACHED_FOLDERS_MAX) return false;
    close_folder(cache->handle[slot]);
    cache->last_used[slot] = 0;
    return true;
}

static void release_cache(FolderCache *cache) {
    for (size_t i = 0; i < CACHED_FOLDERS_MAX; i++)
        if (cache->last_used[i] != 0) close_folder(cache->handle[i]);
    *cache = FolderCache{};
}

bool open_parent_folder(EntryFiles *files, const char *path, size_t length, FolderHandle *parent,
                        size_t *name_start) {
    if (length > 0 && path[length - 1] == '/') length--;
    FolderHandle from = files->folder;
    size_t start = 0;
    if (const size_t slot = deepest_cached(&files->cache, path, length);
        slot != CACHED_FOLDERS_MAX) {
        from = files->cache.handle[slot];
        start = files->cache.length[slot] + 1;
    }
    FolderHandle at = duplicate_folder(from);
    while (at != NO_FOLDER) {
        size_t end = start;
        while (end < length && path[end] != '/')
            end++;
        if (end == length) {
            *parent = at;
            *name_start = start;
            return true;
        }
        FolderHandle next = NO_FOLDER;
        if (end - start <= COMPONENT_BYTES_MAX) {
            std::memcpy(component_name, path + start, end - start);
            component_name[end - start] = '\0';
            next = open_standing_folder(at, component_name, end - start);
        }
        close_folder(at);
        at = next;
        start = end + 1;
    }
    return false;
}

void close_parent_folder(FolderHandle folder) {
    close_folder(folder);
}

void close_extract_folder(EntryFiles *files) {
    release_held(files, 0);
    release_cache(&files->cache);
    if (files->folder != NO_FOLDER) close_folder(files->folder);
    files->folder = NO_FOLDER;
}

// How many of the held folders path[0..length) goes through: those whose component and the
// '/' after it it shares with the held path.
static size_t held_folders_on(const EntryFiles *files, const char *path, size_t length) {
    size_t n = files->held_count;
    if (n == 0) return 0;
    const size_t span = files->held_end[n - 1] + 1 < length ? files->held_end[n - 1] + 1 : length;
    size_t same = 0;
    while (same < span && path[same] == held_path[same])
        same++;
    while (n > 0 && files->held_end[n - 1] + 1 > same)
        n--;
    return n;
}

// The number a clash of path[0..start) and unnumbered[0..n) starts from: after the one the same
// clash last took (a folder's may merge again), so a name repeated k times costs k tries in all.
static uint64_t first_number(const EntryFiles *files, const char *path, size_t start, size_t n,
                             bool folder) {
    const bool same = files->clash_next > 0 && files->clash_folder == folder &&
                      files->clash_length == start + n &&
                      std::memcmp(clash_path, path, start) == 0 &&
                      std::memcmp(clash_path + start, unnumbered, n) == 0;
    return same ? files->clash_next : 2;
}

static void remember_clash(EntryFiles *files, const char *path, size_t start, size_t n, bool folder,
                           uint64_t number) {
    std::memcpy(clash_path, path, start);
    std::memcpy(clash_path + start, unnumbered, n);
    files->clash_length = start + n;
    files->clash_folder = folder;
    files->clash_next = folder ? number : number + 1;
}

// Puts name[0..n) in place of path[start..*end); false when the path would not fit.
static bool replace_component(char *path, size_t *length, size_t start, size_t *end,
                              const char *name, size_t n) {
    if (*length - (*end - start) + n >= sizeof(ExtractShared::path)) return false;
    std::memmove(path + start + n, path + *end, *length - *end);
    std::memcpy(path + start, name, n);
    *length = *length - (*end - start) + n;
    *end = start + n;
    return true;
}

// Each component but the last is a folder; where one clashes with a file, or the last with
// anything, that component is numbered and the rest made under the new name.
void open_entry_file(EntryFiles *files) {
    ExtractShared *shared = files->shared;
    shared->test_mode = files->test_mode;
    shared->opened = false;
    if (files->test_mode) return;
    char *path = shared->path;
    size_t length = shared->path_length;
    if (length > 0 && path[length - 1] == '/') length--;

    // From the deepest held folder the path shares with the last entry's, else from the deepest
    // cached one on it, else from the top.
    const size_t reused = held_folders_on(files, path, length);
    release_held(files, reused);
    FolderHandle at = files->folder;
    size_t start = 0;
    if (reused > 0) {
        at = files->held[reused - 1];
        start = files->held_end[reused - 1] + 1;
    } else if (const size_t slot = deepest_cached(&files->cache, path, length);
               slot != CACHED_FOLDERS_MAX) {
        at = files->cache.handle[slot];
        start = files->cache.length[slot] + 1;
    }
    FolderHandle passing = NO_FOLDER; // a folder beyond the held ones, let go once left
    bool at_is_new = start == 0 && files->folder_is_empty;
    files->folder_is_empty = false;
    bool opened = false;
    for (;;) {
        size_t end = start;
        while (end < length && path[end] != '/')
            end++;
        const bool last = end == length;
        const bool folder = !last || shared->is_directory;
        if (end - start > COMPONENT_BYTES_MAX) break;
        std::memcpy(component_name, path + start, end - start);
        component_name[end - start] = '\0';
        size_t name_length = end - start;
        uint64_t number = 0;
        FolderHandle next = NO_FOLDER;
        bool made = false;
        Step step;
        for (;;) {
            step = folder ? open_folder(at, component_name, name_length, at_is_new, &next, &made)
                          : create_file(at, component_name, name_length, &files->current);
            if (step == Step::Failed && out_of_handles() && let_go_of_a_folder(&files->cache, at))
                continue;
            if (step != Step::Clashed) break;
            if (number == 0) {
                std::memcpy(unnumbered, path + start, end - start);
                number = first_number(files, path, start, end - start, folder);
            } else {
                number++;
            }
            name_length = numbered_component(unnumbered, end - start, 0, number, NATIVE_PATH_RULES,
                                             component_name, sizeof component_name - 1);
            if (name_length == 0) break;
            component_name[name_length] = '\0';
        }
        if (step != Step::Done) break;
        if (number > 0) {
            remember_clash(files, path, start, end - start, folder, number);
            if (!replace_component(path, &length, start, &end, component_name, name_length)) {
                if (folder) close_folder(next);
                break;
            }
        }
        if (!folder) {
            opened = true;
            break;
        }
        if (end <= CACHED_PATH_MAX) {
            cache_folder(&files->cache, path, end, next);
        } else if (files->held_count < HELD_FOLDERS_MAX) {
            // The held path starts with the cached folders' part, which a new chain copies.
            const size_t from = files->held_count == 0 ? 0 : start;
            std::memcpy(held_path + from, path + from, end - from);
            held_path[end] = '/';
            files->held[files->held_count] = next;
            files->held_end[files->held_count++] = end;
        } else {
            if (passing != NO_FOLDER) close_folder(passing);
            passing = next;
        }
        at = next;
        at_is_new = made;
        if (last) {
            opened = true;
            break;
        }
        start = end + 1;
    }
    if (passing != NO_FOLDER) close_folder(passing);
    path[length] = '\0';
    shared->path_length = length;
    shared->opened = opened;
}

static void note_write_error(EntryFiles *files, int error) {
    if (files->write_error == 0) files->write_error = error ? error : EIO;
}

bool write_entry_file(EntryFiles *files, const uint8_t *bytes, size_t n) {
    if (files->current < 0) return true;
    while (n > 0) {
#ifdef _WIN32
        int wrote = _write(files->current, bytes, static_cast<unsigned>(n));
#else
        ssize_t wrote = write(files->current, bytes, n);
        if (wrote < 0 && errno == EINTR) continue;
#endif
        if (wrote <= 0) {
            note_write_error(files, wrote < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += wrote;
        n -= static_cast<size_t>(wrote);
    }
    return true;
}

void close_entry_file(EntryFiles *files) {
    if (files->current < 0) return;
    const ExtractShared *shared = files->shared;
#ifdef _WIN32
    __utimbuf64 times = {shared->modified, shared->modified};
    _futime64(files->current, &times);
    if (_close(files->current) != 0) note_write_error(files, errno);
#else
    const timespec times[2] = {{shared->modified, 0}, {shared->modified, 0}};
    futimens(files->current, times);
    if (close(files->current) != 0) note_write_error(files, errno);
#endif
    files->current = -1;
}
