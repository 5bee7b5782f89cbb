/*
 * Exercises the socket wrappers and closeOnExecPipe on real descriptors, with this one process at
 * both ends of each connection. Flags are read back from the kernel with fcntl, and a SIGPIPE is
 * looked for among the pending signals, so a failure shows without starting a program or dying of
 * the signal.
 */
#include "platform/socket.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/pipe.h"
#include "tests/support/temp_dir.h"

namespace ostrel::platform {
namespace {

bool closedOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool blocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

// Every descriptor these make is closed on exec, and a pipe blocks only when asked to.
TEST(CloseOnExec, SocketsAcceptedConnectionsAndPipes) {
    test::TempDir dir;
    const std::string path = dir / "s";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most size - 1 bytes go into the zeroed array, so the path keeps its closing null.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    int listener = closeOnExecSocket(AF_UNIX, SOCK_STREAM);
    ASSERT_GE(listener, 0);
    EXPECT_TRUE(closedOnExec(listener));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The backlog lets connect finish before accept is called, which a test on a single thread
    // needs.
    ASSERT_EQ(listen(listener, 1), 0);
    int client = closeOnExecSocket(AF_UNIX, SOCK_STREAM);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int accepted = acceptCloseOnExec(listener);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(closedOnExec(accepted));
    for (int fd : {listener, client, accepted}) close(fd);

    for (PipeEnds ends : {PipeEnds::Blocking, PipeEnds::NonBlocking}) {
        int fds[2];
        ASSERT_TRUE(closeOnExecPipe(fds, ends));
        for (int fd : fds) {
            EXPECT_TRUE(closedOnExec(fd));
            EXPECT_EQ(blocking(fd), ends == PipeEnds::Blocking);
            close(fd);
        }
    }
}

TEST(SendWithoutSigpipe, APeerThatHasGoneIsAnErrorNotASignal) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    // Blocked, a SIGPIPE that the send raised would stay pending for this thread to see.
    sigset_t pipeOnly, before, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeOnly, &before), 0);
    // Cleared so that an EPIPE found below comes from this send and not from an earlier call.
    errno = 0;
    EXPECT_EQ(sendWithoutSigpipe(pair[0], "x", 0), -1);
    EXPECT_EQ(errno, EPIPE);
    // Looked at before the old mask returns, since unblocking would deliver a pending SIGPIPE.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(pair[0]);
}

TEST(PeerUserId, ThePeersUserAndNothingForWhatIsNoSocket) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // This process made both ends, so the peer's user is its own effective user.
    EXPECT_EQ(peerUserId(pair[0]), geteuid());
    int fds[2];
    ASSERT_TRUE(closeOnExecPipe(fds));
    // A pipe is no socket, so getsockopt fails and no user id is given.
    EXPECT_EQ(peerUserId(fds[0]), std::nullopt);
    for (int fd : {pair[0], pair[1], fds[0], fds[1]}) close(fd);
}

}  // namespace
}  // namespace ostrel::platform
