/*
 * Runs readRegularFile over a table of directory entries of many kinds and compares each result
 * with the exact contents or with nothing. Every case makes its entry in a TempDir of its own and
 * is then read with the same limit. All cases share one EXPECT line, so the case's name is printed
 * to tell which one failed.
 */
#include "platform/regular_file.h"

#include <filesystem>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

struct FileCase {
    const char* name;
    std::function<void(const std::string& path, const test::TempDir& dir)> make;
    // nullopt stands for a refused entry, which is not the same as an empty string: the empty file
    // must still count as read.
    std::optional<std::string> contents;
};

// A file of 16 bytes passes the size check and is read to its end; one of 17 is refused before any
// read.
const size_t kLimit = 16;

TEST(ReadRegularFile, OnlyASmallRegularFileIsRead) {
    const FileCase cases[] = {
        {"small", [](auto& p, auto&) { test::writeFile(p, "gitdir: x\n"); }, "gitdir: x\n"},
        {"empty", [](auto& p, auto&) { test::writeFile(p, ""); }, ""},
        {"exactly_the_limit", [](auto& p, auto&) { test::writeFile(p, std::string(kLimit, 'a')); },
         std::string(kLimit, 'a')},
        {"one_byte_over", [](auto& p, auto&) { test::writeFile(p, std::string(kLimit + 1, 'a')); }, std::nullopt},
        {"link_to_a_regular_file",
         [](auto& p, auto& d) {
             test::writeFile(d / "target", "here");
             fs::create_symlink(d / "target", p);
         },
         "here"},
        {"missing", [](auto&, auto&) {}, std::nullopt},
        {"dangling_link", [](auto& p, auto& d) { fs::create_symlink(d / "nothing", p); }, std::nullopt},
        {"directory", [](auto& p, auto&) { fs::create_directory(p); }, std::nullopt},
        {"fifo", [](auto& p, auto&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
        {"link_to_dev_zero", [](auto& p, auto&) { fs::create_symlink("/dev/zero", p); }, std::nullopt},
        {"link_to_dev_null", [](auto& p, auto&) { fs::create_symlink("/dev/null", p); }, std::nullopt},
        {"socket", [](auto& p, auto&) { test::makeSocketFile(p); }, std::nullopt},
        {"unreadable",
         [](auto& p, auto&) {
             test::writeFile(p, "secret");
             // stat still succeeds with no permission bits left, so it is open that fails. Those
             // bits do not hold root back, hence the contents expected when geteuid() is 0.
             chmod(p.c_str(), 0);
         },
         geteuid() == 0 ? std::optional<std::string>("secret") : std::nullopt},
    };
    for (const FileCase& c : cases) {
        test::TempDir dir;
        const std::string path = dir / "entry";
        c.make(path, dir);
        EXPECT_EQ(readRegularFile(path, kLimit), c.contents) << c.name;
    }
}

}  // namespace
}  // namespace ostrel::platform
