// What the central directory adds to files already written under the folder: their permission
// bits, the exchange of two of them, and links made of the files that hold their targets. Every
// path is opened from the folder by open_parent_folder; nothing here makes a file or a folder
// but a link's.
#include "driver/entry_finish.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>
#else
#include <unistd.h>
#endif

static constexpr const char *FAILED_MODE = "the mode could not be set";
static constexpr const char *FAILED_EXCHANGE = "the files could not be exchanged";
static constexpr const char *ABSOLUTE_TARGET = "its target is absolute";
static constexpr const char *LEAVING_TARGET = "its target leaves the folder";
static constexpr const char *TARGET_THROUGH_LINK = "its target passes through a link";
static constexpr const char *LONG_TARGET = "its target is too long";
static constexpr const char *FAILED_LINK = "the link could not be made";

// The last components of the paths in hand, each ended by a NUL.
static char name_of_path[sizeof(ExtractShared::path)];
static char name_of_other[sizeof(ExtractShared::path)];

// A file of the folder: the folder that holds it, opened safely, and its name.
struct PlacedFile {
    FolderHandle parent;
    const char *name;
    size_t name_length;
    size_t depth; // the folders between the extraction folder and the file
};

static bool place_file(EntryFiles *files, const char *path, size_t length, char *name,
                       PlacedFile *placed) {
    if (length > 0 && path[length - 1] == '/') length--;
    size_t start;
    if (length == 0 || !open_parent_folder(files, path, length, &placed->parent, &start))
        return false;
    placed->name_length = length - start;
    std::memcpy(name, path + start, placed->name_length);
    name[placed->name_length] = '\0';
    placed->name = name;
    placed->depth = 0;
    for (size_t i = 0; i < start; i++)
        if (path[i] == '/') placed->depth++;
    return true;
}

#ifdef _WIN32
const char *set_entry_mode(EntryFiles *, const char *, size_t, uint32_t) {
    return nullptr;
}

const char *make_entry_link(EntryFiles *files, const char *, size_t) {
    return files->test_mode ? nullptr : "links are not made on Windows";
}

constexpr size_t WIDE_NAME_MAX = sizeof(ExtractShared::path);
constexpr size_t RENAME_INFORMATION_MAX =
    sizeof(FILE_RENAME_INFORMATION) + WIDE_NAME_MAX * sizeof(wchar_t);
alignas(FILE_RENAME_INFORMATION) static unsigned char rename_buffer[RENAME_INFORMATION_MAX];
static char temporary_name[32];

// Not SetFileInformationByHandle: Wine makes its name a full path, which then cannot be taken
// relative to a folder. From ntdll by name, as entry_files takes NtCreateFile.
using NtSetInformationFileCall = decltype(&NtSetInformationFile);
static NtSetInformationFileCall nt_set_information_file;

enum class Renamed : uint8_t { Done, Taken, Failed };

// Renames the open file to name[0..n) in folder, where nothing stands under that name.
static Renamed rename_open_file(HANDLE file, FolderHandle folder, const char *name, size_t n) {
    std::memset(rename_buffer, 0, sizeof rename_buffer);
    auto *info = reinterpret_cast<FILE_RENAME_INFORMATION *>(rename_buffer);
    const int units = MultiByteToWideChar(CP_UTF8, 0, name, static_cast<int>(n), info->FileName,
                                          static_cast<int>(WIDE_NAME_MAX));
    if (units == 0) return Renamed::Failed;
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<ULONG>(units * sizeof(wchar_t));
    IO_STATUS_BLOCK io = {};
    const NTSTATUS status = nt_set_information_file(
        file, &io, info, sizeof(FILE_RENAME_INFORMATION) + info->FileNameLength,
        FileRenameInformation);
    if (NT_SUCCESS(status)) return Renamed::Done;
    return status == STATUS_OBJECT_NAME_COLLISION ? Renamed::Taken : Renamed::Failed;
}

// Windows has no exchange of two names in one step. Both files are held open, by handle
// relative to their held folders, and shared for neither deletion nor renaming, so no other
// process can move, delete or replace either of them meanwhile; the three renames are made on
// those handles. A process that looks while they run may find the first path, and then the
// other, missing for a moment, but never either path holding the wrong half of a file, and
// never one file under both names.
const char *exchange_entry_files(EntryFiles *files, const char *path, size_t length,
                                 const char *other_path, size_t other_length) {
    if (files->test_mode) return nullptr;
    if (!nt_set_information_file)
        nt_set_information_file =
            reinterpret_cast<NtSetInformationFileCall>(reinterpret_cast<void *>(
                GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    PlacedFile a, b;
    if (!nt_set_information_file || !place_file(files, path, length, name_of_path, &a))
        return FAILED_EXCHANGE;
    if (!place_file(files, other_path, other_length, name_of_other, &b)) {
        close_parent_folder(a.parent);
        return FAILED_EXCHANGE;
    }
    constexpr uint32_t access = DELETE | SYNCHRONIZE;
    HANDLE file_a = open_standing_file(a.parent, a.name, a.name_length, access);
    HANDLE file_b = file_a ? open_standing_file(b.parent, b.name, b.name_length, access) : nullptr;
    bool exchanged = false;
    if (file_a && file_b) {
        // A's name is freed first, under a name of our own that nothing else stands under.
        Renamed aside = Renamed::Taken;
        for (unsigned n = 1; n <= 1000 && aside == Renamed::Taken; n++) {
            const int k =
                std::snprintf(temporary_name, sizeof temporary_name, ".zipwalk-exchange-%u", n);
            aside = rename_open_file(file_a, a.parent, temporary_name, static_cast<size_t>(k));
        }
        const bool moved_aside = aside == Renamed::Done;
        if (moved_aside &&
            rename_open_file(file_b, a.parent, a.name, a.name_length) == Renamed::Done) {
            exchanged = rename_open_file(file_a, b.parent, b.name, b.name_length) == Renamed::Done;
            if (!exchanged) rename_open_file(file_b, b.parent, b.name, b.name_length);
        }
        if (moved_aside && !exchanged) rename_open_file(file_a, a.parent, a.name, a.name_length);
    }
    if (file_b) CloseHandle(file_b);
    if (file_a) CloseHandle(file_a);
    close_parent_folder(b.parent);
    close_parent_folder(a.parent);
    return exchanged ? nullptr : FAILED_EXCHANGE;
}
#else
const char *set_entry_mode(EntryFiles *files, const char *path, size_t length, uint32_t mode) {
    if (files->test_mode) return nullptr;
    const mode_t bits = static_cast<mode_t>(mode & 0777) & ~static_cast<mode_t>(files->umask);
    // Files are made 0666 less the umask, which most entries ask for: nothing to change.
    if (bits == (0666 & ~static_cast<mode_t>(files->umask))) return nullptr;
    PlacedFile file;
    if (!place_file(files, path, length, name_of_path, &file)) return FAILED_MODE;
    // Opened rather than named, so a link swapped in is refused, not followed; a file its owner
    // may not read is named with AT_SYMLINK_NOFOLLOW instead, which refuses a link too.
    bool set = false;
    const int fd =
        openat(file.parent, file.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        set = fchmod(fd, bits) == 0;
        close(fd);
    } else if (errno == EACCES) {
        set = fchmodat(file.parent, file.name, bits, AT_SYMLINK_NOFOLLOW) == 0;
    }
    close_parent_folder(file.parent);
    return set ? nullptr : FAILED_MODE;
}

static bool is_regular_file(const PlacedFile *file) {
    struct stat status;
    return fstatat(file->parent, file->name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode);
}

// Only files: an exchange of folders would leave the folders held open for their paths under
// each other's names.
const char *exchange_entry_files(EntryFiles *files, const char *path, size_t length,
                                 const char *other_path, size_t other_length) {
    if (files->test_mode) return nullptr;
    PlacedFile a, b;
    if (!place_file(files, path, length, name_of_path, &a)) return FAILED_EXCHANGE;
    if (!place_file(files, other_path, other_length, name_of_other, &b)) {
        close_parent_folder(a.parent);
        return FAILED_EXCHANGE;
    }
    const bool exchanged = is_regular_file(&a) && is_regular_file(&b) &&
                           renameat2(a.parent, a.name, b.parent, b.name, RENAME_EXCHANGE) == 0;
    close_parent_folder(b.parent);
    close_parent_folder(a.parent);
    return exchanged ? nullptr : FAILED_EXCHANGE;
}

// The target, NUL-ended, and a component of it.
static char link_target[LINK_TARGET_MAX + 2];
static char target_component[LINK_TARGET_MAX + 1];
static char temporary_name[32];

// Walks target[0..n) by name from folder, which is depth folders below the extraction folder:
// '..' takes one folder off, '.' and empty components none. Null where it stays inside and walks
// through no link, else why not. A link followed before a '..' would take the kernel somewhere
// the names do not say, so a component walked into that stands must be a folder; a file there
// counts as a link, since it may be the stand-in of one made later. The last component may be
// anything but a link, or nothing yet. Below a component that does not stand nothing does.
static const char *walk_target(FolderHandle folder, size_t depth, const char *target, size_t n) {
    int at = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    size_t missing = 0; // the innermost folders of the walk that do not stand
    const char *why = at < 0 ? FAILED_LINK : nullptr;
    for (size_t start = 0; why == nullptr && start <= n;) {
        size_t end = start;
        while (end < n && target[end] != '/')
            end++;
        const char *name = target + start;
        const size_t name_length = end - start;
        const bool walked_into = end < n;
        start = end + 1;
        if (name_length == 0 || (name_length == 1 && name[0] == '.')) continue;
        if (name_length == 2 && name[0] == '.' && name[1] == '.') {
            if (depth == 0) {
                why = LEAVING_TARGET;
                break;
            }
            depth--;
            if (missing > 0) {
                missing--;
                continue;
            }
            // The folder was opened by name, never through a link: its ".." is the one the
            // names say.
            const int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            close(at);
            at = up;
            if (at < 0) why = FAILED_LINK;
            continue;
        }
        depth++;
        if (missing > 0) {
            missing++;
            continue;
        }
        std::memcpy(target_component, name, name_length);
        target_component[name_length] = '\0';
        struct stat status;
        if (fstatat(at, target_component, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                missing = 1;
            else
                why = FAILED_LINK;
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            why = TARGET_THROUGH_LINK;
            break;
        }
        if (!walked_into) continue;
        // Anything but a folder is refused here (ENOTDIR), a link swapped in since too (ELOOP).
        const int next =
            openat(at, target_component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            why = errno == ELOOP || errno == ENOTDIR ? TARGET_THROUGH_LINK : FAILED_LINK;
            break;
        }
        close(at);
        at = next;
    }
    if (at >= 0) close(at);
    return why;
}

// The target the file holds, into link_target; its length, or why it is refused.
static const char *read_target(const PlacedFile *file, size_t *n, struct stat *status) {
    const int fd =
        openat(file->parent, file->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FAILED_LINK; // a link already stands there, among others
    const char *why = nullptr;
    *n = 0;
    if (fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
        why = FAILED_LINK;
    } else if (status->st_size > static_cast<off_t>(LINK_TARGET_MAX)) {
        why = LONG_TARGET;
    } else {
        // One byte beyond the most, to see a file that grew since.
        while (*n <= LINK_TARGET_MAX) {
            const ssize_t got = read(fd, link_target + *n, LINK_TARGET_MAX + 1 - *n);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) why = FAILED_LINK;
            if (got <= 0) break;
            *n += static_cast<size_t>(got);
        }
        if (why == nullptr && *n > LINK_TARGET_MAX) why = LONG_TARGET;
    }
    close(fd);
    link_target[*n] = '\0';
    return why;
}

// Made under a name of our own beside the file, then renamed over it: the path holds the file
// or the link at every moment, never nothing.
static const char *replace_by_link(const PlacedFile *file, const struct stat *status) {
    int n = 0;
    bool made = false;
    for (unsigned number = 1; number <= 1000 && !made; number++) {
        n = std::snprintf(temporary_name, sizeof temporary_name, ".zipwalk-link-%u", number);
        made = symlinkat(link_target, file->parent, temporary_name) == 0;
        if (!made && errno != EEXIST) return FAILED_LINK;
    }
    if (!made || n <= 0) return FAILED_LINK;
    const timespec times[2] = {status->st_atim, status->st_mtim};
    utimensat(file->parent, temporary_name, times, AT_SYMLINK_NOFOLLOW);
    if (renameat(file->parent, temporary_name, file->parent, file->name) == 0) return nullptr;
    unlinkat(file->parent, temporary_name, 0);
    return FAILED_LINK;
}

const char *make_entry_link(EntryFiles *files, const char *path, size_t length) {
    if (files->test_mode) return nullptr;
    PlacedFile file;
    if (!place_file(files, path, length, name_of_path, &file)) return FAILED_LINK;
    size_t n;
    struct stat status;
    const char *why = read_target(&file, &n, &status);
    if (why == nullptr && (n == 0 || std::memchr(link_target, '\0', n))) why = FAILED_LINK;
    if (why == nullptr && link_target[0] == '/') why = ABSOLUTE_TARGET;
    if (why == nullptr) why = walk_target(file.parent, file.depth, link_target, n);
    if (why == nullptr) why = replace_by_link(&file, &status);
    close_parent_folder(file.parent);
    return why;
}
#endif

void finish_entry_file(EntryFiles *files) {
    ExtractShared *shared = files->shared;
    switch (shared->finish) {
    case FinishKind::Mode:
        shared->finish_why =
            set_entry_mode(files, shared->path, shared->path_length, shared->finish_mode);
        break;
    case FinishKind::Exchange:
        shared->finish_why = exchange_entry_files(files, shared->path, shared->path_length,
                                                  shared->other_path, shared->other_length);
        break;
    case FinishKind::Link:
        shared->finish_why = make_entry_link(files, shared->path, shared->path_length);
        break;
    }
}
