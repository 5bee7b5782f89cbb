/*
 * Runs writeAll against real pipes and devices, with a reader thread that starts late so that the
 * pipe is full when the writing meets it. The tests compare both the result and the bytes that
 * arrived, covering interrupted, waiting, abandoned and failing writes.
 */
#include "platform/fd.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/signal_storm.h"

namespace ostrel::platform {
namespace {

using test::SignalStorm;

TEST(WriteAll, EverythingArrivesInOrderThroughSignalsAndAFullPipe) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string bytes(4 << 20, '\0');
    // i * 7 alone repeats every 256 bytes and would hide a lost or doubled block; i / 4096 shifts
    // the pattern, so byte 4096 is 1 where byte 0 is 0.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);
    std::string received;
    std::thread reader([&] {
        usleep(20000);  // the pipe fills first, so the write blocks and is interrupted
        char chunk[8192];
        ssize_t n;
        while ((n = read(fds[0], chunk, sizeof chunk)) != 0)
            if (n > 0) received.append(chunk, size_t(n));
    });
    bool complete;
    {
        SignalStorm storm;
        complete = writeAll(fds[1], bytes);
    }
    // The reader ends only when read gives 0, so the write end has to close before the join.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

TEST(WriteAll, AFullPipeSetNotToBlockIsWaitedForOrGivenUp) {
    for (WhenFull whenFull : {WhenFull::Wait, WhenFull::GiveUp}) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        // Exactly the pipe's capacity, so that the next write finds no room at all.
        std::string filler(size_t(fcntl(fds[1], F_GETPIPE_SZ)), 'f');
        ASSERT_EQ(write(fds[1], filler.data(), filler.size()), ssize_t(filler.size()));
        std::string received;
        std::thread reader([&] {
            // Long enough for GiveUp to meet the pipe while it is still full.
            usleep(50000);
            pollfd in{fds[0], POLLIN, 0};
            char chunk[8192];
            for (;;) {
                ssize_t n = read(fds[0], chunk, sizeof chunk);
                if (n > 0) received.append(chunk, size_t(n));
                else if (n == 0) break;
                else poll(&in, 1, -1);
            }
        });
        const bool complete = writeAll(fds[1], "the answer", whenFull);
        close(fds[1]);
        reader.join();
        close(fds[0]);
        if (whenFull == WhenFull::Wait) {
            EXPECT_TRUE(complete);
            EXPECT_EQ(received, filler + "the answer");
        } else {
            EXPECT_FALSE(complete);
            EXPECT_EQ(received, filler);
        }
    }
}

TEST(WriteAll, ADescriptorThatTakesNoMoreGivesFalse) {
    // With the default action, SIGPIPE would end the test process instead of letting write fail.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    EXPECT_FALSE(writeAll(fds[1], "to nobody"));
    close(fds[1]);
    std::signal(SIGPIPE, previous);

    // Every write to this device fails as on a full disk.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_FALSE(writeAll(full, "no room"));
    close(full);

    EXPECT_FALSE(writeAll(-1, "closed"));
    EXPECT_TRUE(writeAll(-1, ""));  // nothing to write is written at once
}

}  // namespace
}  // namespace ostrel::platform
