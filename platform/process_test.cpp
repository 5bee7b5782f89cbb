#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace ostrel::platform {

TEST(ProcessEntry, ReadsOwnNameAndParent) {
    auto self = processEntry(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parentPid, getppid());
    EXPECT_EQ(self->shortName, std::string("platform_unit_tests").substr(0, 15));
}

TEST(ProcessEntry, MissingProcessGivesNothing) {
    EXPECT_FALSE(processEntry(0));
    EXPECT_FALSE(processEntry(-5));
    EXPECT_FALSE(processEntry(999999999));
}

TEST(ExecutableWatch, AnyOpenOrOtherFileEndsTheQuiet) {
    test::TempDir dir;
    const std::string program = dir / "program", fifo = dir / "fifo";
    test::writeFile(program, "");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // watched and looked at without ever opening it

    ExecutableWatch watch;
    EXPECT_FALSE(watchExecutables(watch, {program, dir / "missing"}));
    EXPECT_EQ(watch.fd, -1);
    EXPECT_FALSE(executablesUnopened(watch, {program}));

    ASSERT_TRUE(watchExecutables(watch, {program, fifo}));
    int fd = watch.fd;
    EXPECT_TRUE(executablesUnopened(watch, {program, fifo}));
    EXPECT_FALSE(executablesUnopened(watch, {program}));  // not the paths it watches

    close(open(program.c_str(), O_RDONLY));  // a reader, not an exec: still counted
    EXPECT_FALSE(executablesUnopened(watch, {program, fifo}));
    EXPECT_TRUE(executablesUnopened(watch, {program, fifo}));  // that open was taken

    close(open(program.c_str(), O_RDONLY));
    ASSERT_TRUE(watchExecutables(watch, {program, fifo}));  // the same files: the same watch, reports dropped
    EXPECT_EQ(watch.fd, fd);
    EXPECT_TRUE(executablesUnopened(watch, {program, fifo}));

    ASSERT_EQ(rename(fifo.c_str(), (dir / "gone").c_str()), 0);
    test::writeFile(fifo, "");  // another file in the watched path's place
    EXPECT_FALSE(executablesUnopened(watch, {program, fifo}));
    stopWatchingExecutables(watch);
    EXPECT_EQ(watch.fd, -1);
}

}  // namespace ostrel::platform
