#include "watchdog/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace ostrel::watchdog {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(Log, TimestampIsUtcWholeSeconds) {
    EXPECT_EQ(isoTimestamp(1741064767.9), "2025-03-04T05:06:07Z");
    EXPECT_EQ(isoTimestamp(0), "1970-01-01T00:00:00Z");
}

TEST(Log, FileAtTheLimitIsAppendedToAndOneByteOverIsReplaced) {
    TempDir dir;
    for (size_t size : {size_t(200000), size_t(200001)}) {
        std::string path = dir / ("log-" + std::to_string(size));
        writeFile(path, std::string(size, 'x'));
        writeLogFileLine(path, "2025-03-04T05:06:07Z next\n");
        std::string after = readFile(path);
        if (size == 200000)
            EXPECT_EQ(after, std::string(size, 'x') + "2025-03-04T05:06:07Z next\n");
        else
            EXPECT_EQ(after, "2025-03-04T05:06:07Z next\n");
    }
}

TEST(Log, MissingFileIsCreatedAndMissingFolderIgnored) {
    TempDir dir;
    writeLogFileLine(dir / "new.log", "one\n");
    writeLogFileLine(dir / "new.log", "two\n");
    EXPECT_EQ(readFile(dir / "new.log"), "one\ntwo\n");
    writeLogFileLine(dir / "missing/folder/new.log", "lost\n");
    struct stat info {};
    EXPECT_NE(stat((dir / "missing").c_str(), &info), 0);
}

TEST(Log, LogLinePrintsAndWritesTheSameLine) {
    TempDir dir;
    testing::internal::CaptureStdout();
    logLine(dir / "w.log", "watching /Applications/Ostrel.app (freeze after 20 s)", 1741064767);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "2025-03-04T05:06:07Z watching /Applications/Ostrel.app (freeze after 20 s)\n");
    EXPECT_EQ(readFile(dir / "w.log"), printed);
}

}  // namespace
}  // namespace ostrel::watchdog
