#include "agent/mcp/server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "agent/trace/trace.h"
#include "agent/link/app_socket.h"
#include "agent/mcp/forward.h"
#include "agent/mcp/session.h"
#include "platform/pipe.h"

namespace ostrel::mcp {

namespace {

constexpr size_t kReadChunk = 65536;

// An agent may end its server with one of these instead of closing its input; the app is
// told that the session ended either way. The agent may follow up with SIGKILL shortly,
// so after a signal the app's reply to the notice is waited for this long at most.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr double kNoticeWaitAfterSignal = 1;

// What the signal handler may touch: it only notes the signal and wakes the session
// through the self-pipe. Everything else happens in the session loop.
struct EndSignals {
    int pipeWrite = -1;
    volatile sig_atomic_t arrived = 0;
};
EndSignals endSignals;

void onEndSignal(int) {
    int saved = errno;
    endSignals.arrived = 1;
    [[maybe_unused]] ssize_t written = write(endSignals.pipeWrite, "", 1);
    errno = saved;
}

// The read end of the self-pipe, readable once an ending signal has come; -1 when it
// cannot be set up. A signal ignored when we were started (nohup) stays ignored.
int watchEndSignals() {
    int fds[2];
    if (!platform::closeOnExecPipe(fds, platform::PipeEnds::NonBlocking)) return -1;
    endSignals.pipeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, so that a blocking call returns and its caller looks at the pipe.
    action.sa_flags = 0;
    for (int signal : kEndSignals) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    return fds[0];
}

// Input that cannot be read at all (a write end handed over as standard input) never
// becomes readable: it counts as the end of input, as a closed one does.
bool canBeRead(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

// Waits for input; false once an ending signal has come instead.
bool inputOrEnd(int stopFd) {
    for (;;) {
        if (endSignals.arrived) return false;
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0) return false;
        // Readable, at its end, or not pollable at all: the read tells.
        return true;
    }
}

// Writes an answer whole, its pieces in one writev (short writes go on with the rest),
// waiting for room when standard output is set not to block; gives up once an ending
// signal has come, since a reader that no longer reads would otherwise hold the session
// until it is killed.
void writeAnswer(const Answer& answer, int stopFd) {
    iovec pieces[3] = {{const_cast<char*>(answer.head.data()), answer.head.size()},
                       {const_cast<char*>(answer.body.data()), answer.body.size()},
                       {const_cast<char*>(answer.tail.data()), answer.tail.size()}};
    iovec* next = pieces;
    iovec* const end = pieces + 3;
    auto skipEmpty = [&] {
        while (next != end && next->iov_len == 0) ++next;
    };
    skipEmpty();
    while (next != end && !endSignals.arrived) {
        ssize_t n = writev(STDOUT_FILENO, next, int(end - next));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {stopFd, POLLIN, 0}};
            poll(fds, 2, -1);  // room, the reader gone or a signal: the loop tells
            continue;
        }
        if (n <= 0) return;
        for (size_t written = size_t(n); written > 0;) {
            const size_t taken = std::min(written, next->iov_len);
            next->iov_base = static_cast<char*>(next->iov_base) + taken;
            next->iov_len -= taken;
            written -= taken;
            if (next->iov_len == 0) ++next;
        }
        skipEmpty();
    }
}

// Answers one line of input. A failed write (standard output closed) loses that answer
// only. A call cut short by an ending signal is not answered: nobody waits for it any more.
void answerInputLine(SessionState& session, std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto answer = answerPieces(session, line); answer && !endSignals.arrived) writeAnswer(*answer, session.stopFd);
}

// Answers each line of standard input until the input ends or an ending signal comes;
// gives back the bytes after the last line feed.
std::string answerInput(SessionState& session) {
    std::string pending;  // bytes read but not yet answered
    size_t searched = 0;  // how far `pending` holds no line feed
    while (inputOrEnd(session.stopFd)) {
        size_t used = pending.size();
        pending.resize(used + kReadChunk);
        ssize_t n = read(STDIN_FILENO, pending.data() + used, kReadChunk);
        pending.resize(used + (n > 0 ? static_cast<size_t>(n) : 0));
        // (standard input set not to block may still have nothing after the poll)
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        size_t start = 0;
        for (size_t newline; !endSignals.arrived && (newline = pending.find('\n', searched)) != std::string::npos;
             searched = start) {
            answerInputLine(session, std::string_view(pending).substr(start, newline - start));
            start = newline + 1;
        }
        pending.erase(0, start);
        searched = pending.size();
    }
    return pending;
}

}  // namespace

void runMcpServer(platform::Arguments args) {
    SessionState session = startSession(args);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    session.stopFd = watchEndSignals();
    const std::string rest = canBeRead(STDIN_FILENO) ? answerInput(session) : std::string();
    if (endSignals.arrived) {
        // Told to end: the notice once, and only a short wait for its reply.
        sendSessionEnd(session, {kNoticeWaitAfterSignal, -1});
        trace::writeSessionEndLine("signal");
        std::exit(0);
    }
    // A last line without its line feed still counts.
    answerInputLine(session, rest);
    // A signal during the notice's wait cuts it short; the notice itself has gone out.
    sendSessionEnd(session, {link::kRequestTimeout, session.stopFd});
    trace::writeSessionEndLine("input closed");
    std::exit(0);
}

}  // namespace ostrel::mcp
