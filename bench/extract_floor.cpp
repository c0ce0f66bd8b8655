// The floor of extracting an archive's files: the same files, of the same sizes, created,
// written, given their time and closed from memory, with nothing decoded. bench/extract_bench.py
// times it beside zipwalk e. Not part of the program.
//
//     extract_floor PLAN DIR
//
// PLAN has a line "SIZE PATH" per file, PATH relative with '/' between components; DIR exists
// and is empty. Every folder is made and opened once, before the first file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

struct PlannedFile {
    int folder;
    std::string name;
    size_t size;
};

constexpr size_t CHUNK = 1 << 20;
constexpr time_t WHEN = 1715947200; // 2024-05-17 12:00:00 UTC
char text[CHUNK];

// The folder path names inside top, made where missing and held open; -1 if it cannot be.
int folder_of(int top, const std::string &path, std::unordered_map<std::string, int> *opened) {
    if (path.empty()) return top;
    if (auto found = opened->find(path); found != opened->end()) return found->second;
    const size_t slash = path.rfind('/');
    const int parent =
        folder_of(top, slash == std::string::npos ? "" : path.substr(0, slash), opened);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (parent < 0 || (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)) return -1;
    const int folder = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    (*opened)[path] = folder;
    return folder;
}

bool write_all(int fd, size_t size) {
    while (size > 0) {
        const ssize_t wrote = write(fd, text, size < CHUNK ? size : CHUNK);
        if (wrote <= 0) return false;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: extract_floor PLAN DIR\n");
        return 1;
    }
    for (size_t i = 0; i < CHUNK; i++)
        text[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + i % 26);
    std::FILE *plan = std::fopen(argv[1], "r");
    const int top = open(argv[2], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!plan || top < 0) return 2;
    std::unordered_map<std::string, int> opened;
    std::vector<PlannedFile> files;
    static char line[65536];
    while (std::fgets(line, sizeof line, plan)) {
        char *path;
        const size_t size = std::strtoull(line, &path, 10);
        path++;
        path[std::strcspn(path, "\n")] = '\0';
        const char *slash = std::strrchr(path, '/');
        const std::string parent =
            slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
        const int folder = folder_of(top, parent, &opened);
        if (folder < 0) return 3;
        files.push_back({folder, slash ? slash + 1 : path, size});
    }
    std::fclose(plan);
    const timespec times[2] = {{WHEN, 0}, {WHEN, 0}};
    for (const PlannedFile &file : files) {
        const int fd = openat(file.folder, file.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 || !write_all(fd, file.size)) return 4;
        futimens(fd, times);
        if (close(fd) != 0) return 4;
    }
    return 0;
}
