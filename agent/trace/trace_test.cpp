#include "agent/trace/trace.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ostrel::trace {
namespace {

TEST(CutText, KeepsWholeCharactersWithinTheLimit) {
    struct Case {
        std::string_view text;
        size_t limit;
        std::string_view kept;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"ab\xC3\xA9", 3, "ab"},  // é would be cut after its first byte
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"a\xE6\x97\xA5", 3, "a"},     // 日 of three bytes
        {"\xF0\x9F\x98\x80z", 3, ""},  // an emoji of four bytes
        {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(cutText(c.text, c.limit), c.kept) << c.text << " " << c.limit;
}

TEST(IsoTime, IsUtcWithMilliseconds) {
    using namespace std::chrono;
    EXPECT_EQ(isoTime(system_clock::time_point(milliseconds(0))), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoTime(system_clock::time_point(milliseconds(1797762291007))), "2026-12-20T10:24:51.007Z");
}

// Runs that all find the file full at the same moment: one moves it aside, and no line
// and none of the old file is lost, however the others fall in between.
TEST(AppendLine, RunsThatRotateAtOnceLoseNothing) {
    constexpr int kWriters = 24;
    for (int round = 0; round < 5; ++round) {
        test::TempDir dir;
        std::string file = dir / "trace.jsonl";
        std::string old(size_t(kRotateSize) + 1, 'o');
        old.back() = '\n';
        test::writeFile(file, old);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> writers;
        for (int i = 0; i < kWriters; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                close(gate[1]);
                char c;
                (void)!read(gate[0], &c, 1);  // all start when the gate closes
                appendLine(file, "line " + std::to_string(i) + "\n");
                _exit(0);
            }
            writers.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t pid : writers) waitpid(pid, nullptr, 0);

        std::string rotated = test::readFile(file + ".1");
        ASSERT_GE(rotated.size(), old.size()) << "round " << round;
        EXPECT_EQ(rotated.compare(0, old.size(), old), 0) << "round " << round;
        std::string lines = rotated.substr(old.size()) + test::readFile(file);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), kWriters) << "round " << round;
    }
}

}  // namespace
}  // namespace ostrel::trace
