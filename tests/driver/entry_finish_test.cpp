// What the central directory adds to files already written, on a real folder: mode bits (rwx
// only, less the umask, never through a link), the exchange of two files, and links made only
// where their target stays inside the folder by name and walks through no link. Test mode does
// nothing. On Windows, modes and links are left alone.
#include "driver/driver.h"
#include "driver/entry_files.h"
#include "driver/entry_finish.h"
#include "support/feeder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

ExtractShared shared;
EntryFiles files;

int process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

// A new extraction folder, held open as extract mode holds it, and the files written in it
// through open_entry_file; all removed afterwards.
class Extraction {
  public:
    Extraction() {
        static std::atomic<int> made{0};
        place_ = fs::temp_directory_path() /
                 ("zipwalk-finish-" + std::to_string(process_id()) + "-" + std::to_string(made++));
        fs::remove_all(place_);
        fs::create_directory(place_);
        root_ = place_ / "out";
        files.shared = &shared;
        const char *refused = open_extract_folder(&files, root_.c_str());
        EXPECT_EQ(refused, nullptr);
    }
    ~Extraction() {
        close_extract_folder(&files);
        std::error_code ignored;
        fs::remove_all(place_, ignored);
    }
    fs::path at(const std::string &path) const { return root_ / fs::u8path(path); }

    void write(const std::string &path, const std::string &content) {
        std::memcpy(shared.path, path.data(), path.size());
        shared.path[path.size()] = '\0';
        shared.path_length = path.size();
        shared.is_directory = false;
        shared.modified = 1000000000;
        open_entry_file(&files);
        ASSERT_TRUE(shared.opened) << path;
        ASSERT_EQ(std::string(shared.path, shared.path_length), path) << "clashed";
        write_entry_file(&files, reinterpret_cast<const uint8_t *>(content.data()), content.size());
        close_entry_file(&files);
    }

    std::string read(const std::string &path) const {
        std::ifstream in(at(path), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

  private:
    fs::path place_, root_;
};

const char *mode(const std::string &path, uint32_t bits) {
    return set_entry_mode(&files, path.data(), path.size(), bits);
}

const char *exchange(const std::string &path, const std::string &other) {
    return exchange_entry_files(&files, path.data(), path.size(), other.data(), other.size());
}

const char *link(const std::string &path) {
    return make_entry_link(&files, path.data(), path.size());
}

#ifndef _WIN32
unsigned permissions_of(const fs::path &path) {
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The umask in force while a folder is opened, and the one before it put back afterwards.
class Umask {
  public:
    explicit Umask(mode_t mask) : before_(umask(mask)) {}
    ~Umask() { umask(before_); }

  private:
    mode_t before_;
};

TEST(EntryFinish, ModeKeepsOnlyRwxLessTheUmask) {
    struct Case {
        uint32_t mode;
        mode_t umask;
        unsigned expected;
    };
    const Case cases[] = {
        {0755, 022, 0755},    // a script keeps its x bits
        {0644, 0, 0644},      //
        {0777, 027, 0750},    // the umask is taken off
        {04755, 022, 0755},   // setuid stripped
        {02775, 002, 0775},   // setgid stripped
        {01777, 0, 0777},     // sticky stripped
        {0100755, 022, 0755}, // the file-type bits of the external attributes ignored
        {0, 022, 0},          //
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << tc.mode << " under umask " << tc.umask);
        Umask mask(tc.umask);
        Extraction x;
        x.write("bin/run.sh", "#!/bin/sh\n");
        EXPECT_EQ(mode("bin/run.sh", tc.mode), nullptr);
        EXPECT_EQ(permissions_of(x.at("bin/run.sh")), tc.expected);
    }
}

TEST(EntryFinish, ModeOfAFileItsOwnerMayNotReadIsStillSet) {
    Umask mask(022);
    Extraction x;
    x.write("locked", "x");
    fs::permissions(x.at("locked"), fs::perms::none);
    EXPECT_EQ(mode("locked", 0640), nullptr);
    EXPECT_EQ(permissions_of(x.at("locked")), 0640u);
}

// A link standing at the path, or on the way to it, is never followed: what it points to keeps
// its bits.
TEST(EntryFinish, ModeIsNeverSetThroughALink) {
    Umask mask(022);
    Extraction x;
    x.write("target", "x");
    x.write("d/inner", "x");
    fs::permissions(x.at("target"), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(x.at("d/inner"), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("target", x.at("link"));
    fs::create_directory_symlink("d", x.at("through"));
    EXPECT_STREQ(mode("link", 0755), "the mode could not be set");
    EXPECT_STREQ(mode("through/inner", 0755), "the mode could not be set");
    EXPECT_STREQ(mode("missing", 0755), "the mode could not be set");
    EXPECT_EQ(permissions_of(x.at("target")), 0600u);
    EXPECT_EQ(permissions_of(x.at("d/inner")), 0600u);
}
#endif

TEST(EntryFinish, ExchangeSwapsTwoFilesInDifferentFolders) {
    Extraction x;
    x.write("a/name.txt", "the older copy");
    x.write("b/c/name (2).txt", "the copy the directory names");
    EXPECT_EQ(exchange("a/name.txt", "b/c/name (2).txt"), nullptr);
    EXPECT_EQ(x.read("a/name.txt"), "the copy the directory names");
    EXPECT_EQ(x.read("b/c/name (2).txt"), "the older copy");
    // Nothing is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(x.at("a")), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(x.at("b/c")), fs::directory_iterator()), 1);
    // Once more puts them back.
    EXPECT_EQ(exchange("b/c/name (2).txt", "a/name.txt"), nullptr);
    EXPECT_EQ(x.read("a/name.txt"), "the older copy");
}

TEST(EntryFinish, ExchangeWithAMissingFileChangesNothing) {
    Extraction x;
    x.write("name.txt", "one");
    EXPECT_STREQ(exchange("name.txt", "missing.txt"), "the files could not be exchanged");
    EXPECT_STREQ(exchange("missing.txt", "name.txt"), "the files could not be exchanged");
    EXPECT_STREQ(exchange("name.txt", "gone/name.txt"), "the files could not be exchanged");
    EXPECT_EQ(x.read("name.txt"), "one");
    EXPECT_FALSE(fs::exists(x.at("missing.txt")));
}

#ifndef _WIN32
// Only files: folders, which are held open for their paths, and links stay where they are.
TEST(EntryFinish, ExchangeRefusesFoldersAndLinks) {
    Extraction x;
    x.write("name.txt", "one");
    x.write("folder/inner", "two");
    fs::create_symlink("name.txt", x.at("link"));
    EXPECT_STREQ(exchange("name.txt", "folder"), "the files could not be exchanged");
    EXPECT_STREQ(exchange("link", "folder/inner"), "the files could not be exchanged");
    EXPECT_EQ(x.read("name.txt"), "one");
    EXPECT_TRUE(fs::is_directory(x.at("folder")));
    EXPECT_TRUE(fs::is_symlink(x.at("link")));
}

// The walk's files in a/b/, the link's folder; a/disk_link is a link made on disk, not by the
// walk, pointing out of the folder.
TEST(EntryFinish, LinkIsMadeOnlyWhereItsTargetStaysInsideByName) {
    struct Case {
        const char *what;
        std::string target;
        const char *why; // null: the link is made
    };
    const std::string longest = [] {
        std::string t;
        while (t.size() + 2 < LINK_TARGET_MAX)
            t += "./";
        return t + "x";
    }();
    const Case cases[] = {
        {"a file beside it", "file.txt", nullptr},
        {"a file in the folder above", "../file.txt", nullptr},
        {"nothing yet", "not-there", nullptr},
        {"into a real folder", "../real/x", nullptr},
        {"to the top and down again", "./../..//a/file.txt", nullptr},
        {"a folder", "..", nullptr},
        {"under a missing folder, back up", "missing/../../file.txt", nullptr},
        {"the most bytes", longest, nullptr},
        {"the top's parent", "../../..", "its target leaves the folder"},
        {"out and back in", "../../../out/a/file.txt", "its target leaves the folder"},
        {"out after going in", "../../a/../../x", "its target leaves the folder"},
        {"out under a missing folder", "missing/../../../../x", "its target leaves the folder"},
        {"absolute", "/etc/passwd", "its target is absolute"},
        {"the root", "/", "its target is absolute"},
        {"through a link on disk", "../disk_link/x", "its target passes through a link"},
        {"to a link on disk", "../disk_link", "its target passes through a link"},
        {"through a link, then back", "../disk_link/../file.txt",
         "its target passes through a link"},
        {"through a file", "file.txt/x", "its target passes through a link"},
        {"through a folder that does not stand", "missing/x/../../../disk_link/x",
         "its target passes through a link"},
        {"one byte too many", longest + "y", "its target is too long"},
        {"empty", "", "the link could not be made"},
        {"with a NUL", std::string("a\0b", 3), "the link could not be made"},
    };
    Extraction x;
    x.write("a/file.txt", "file");
    x.write("a/b/file.txt", "file");
    x.write("a/real/y", "y");
    fs::create_directory_symlink("/", x.at("a/disk_link"));
    int n = 0;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        const std::string path = "a/b/link" + std::to_string(n++);
        x.write(path, tc.target);
        EXPECT_STREQ(link(path), tc.why);
        if (tc.why) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(x.at(path))));
            EXPECT_EQ(x.read(path), tc.target);
        } else {
            ASSERT_TRUE(fs::is_symlink(x.at(path)));
            EXPECT_EQ(fs::read_symlink(x.at(path)).string(), tc.target);
        }
    }
    // The temporary names are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(x.at("a/b")), fs::directory_iterator()), n + 1);
}

TEST(EntryFinish, LinkKeepsTheFilesTime) {
    Extraction x;
    x.write("link", "target");
    EXPECT_EQ(link("link"), nullptr);
    struct stat status;
    ASSERT_EQ(lstat(x.at("link").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 1000000000);
}

// A link already standing at the path, or a link on the way to it, is left as it is.
TEST(EntryFinish, LinkOverALinkIsRefused) {
    Extraction x;
    x.write("d/file", "x");
    fs::create_symlink("file", x.at("d/already"));
    fs::create_directory_symlink("d", x.at("through"));
    EXPECT_STREQ(link("d/already"), "the link could not be made");
    EXPECT_STREQ(link("through/file"), "the link could not be made");
    EXPECT_EQ(fs::read_symlink(x.at("d/already")), "file");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(x.at("d/file"))));
}
#else
TEST(EntryFinish, OnWindowsModesAndLinksAreLeftAlone) {
    Extraction x;
    x.write("a/run.sh", "#!/bin/sh\n");
    x.write("a/link", "run.sh");
    const fs::perms before = fs::status(x.at("a/run.sh")).permissions();
    EXPECT_EQ(mode("a/run.sh", 04555), nullptr);
    EXPECT_EQ(fs::status(x.at("a/run.sh")).permissions(), before);
    EXPECT_STREQ(link("a/link"), "links are not made on Windows");
    EXPECT_EQ(x.read("a/link"), "run.sh");
}
#endif

TEST(EntryFinish, TestModeDoesNothing) {
    files.shared = &shared;
#ifdef _WIN32
    ASSERT_EQ(open_extract_folder(&files, L"NUL"), nullptr);
#else
    ASSERT_EQ(open_extract_folder(&files, "/dev/null"), nullptr);
#endif
    EXPECT_EQ(mode("a", 0755), nullptr);
    EXPECT_EQ(exchange("a", "b"), nullptr);
    EXPECT_EQ(link("a"), nullptr);
    close_extract_folder(&files);
}

// The pump answers the body's YIELD_FINISH_ENTRY and resumes it with the answer.
const char *why_heard;

void body_asks_for_a_link(StreamContext *c) {
    shared.finish = FinishKind::Link;
    std::memcpy(shared.path, "absolute", 8);
    shared.path_length = 8;
    shared.finish_why = "not answered";
    coro_yield(c, YIELD_FINISH_ENTRY);
    why_heard = shared.finish_why;
    coro_yield(c, YIELD_DONE);
}

TEST(EntryFinish, ThePumpAnswersAFinish) {
    Extraction x;
    x.write("absolute", "/etc");
    std::FILE *in = std::tmpfile();
    EXPECT_EQ(pump_entries(&test_context, body_asks_for_a_link, in, &files), EXIT_OK);
    std::fclose(in);
#ifdef _WIN32
    EXPECT_STREQ(why_heard, "links are not made on Windows");
#else
    EXPECT_STREQ(why_heard, "its target is absolute");
#endif
}

} // namespace
