#include "agent/link/app_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "agent/common/paths.h"
#include "agent/json/write.h"
#include "platform/paths.h"
#include "platform/sleep.h"
#include "platform/socket.h"

namespace ostrel::link {

namespace {

bool peerIsThisUser(int fd) {
    std::optional<uid_t> peer = platform::peerUserId(fd);
    return peer && *peer == geteuid();
}

// A socket time-out of `seconds`, fraction kept: half a second is a time-out, not none.
void setTimeout(int fd, int option, double seconds) {
    const timespec span = platform::timespecFromSeconds(seconds);
    timeval timeout{span.tv_sec, static_cast<suseconds_t>(span.tv_nsec / 1000)};
    setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof timeout);
}

using Deadline = std::chrono::steady_clock::time_point;

// A deadline is taken once, when a send or a wait begins, so that neither interruptions
// nor a stop and continue of the process can stretch it.
Deadline deadlineIn(double seconds) {
    constexpr double kLongest = 1e9;  // decades: the clock's count must not overflow
    seconds = seconds > 0 ? std::min(seconds, kLongest) : 0;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

enum class Ready { yes, timedOut, stopped };

// Waits until fd is ready for `events` (or has ended), the deadline passes, or stopFd is
// readable (poll passes over a stopFd of -1). An interrupted poll goes on with what is left.
Ready readyBy(int fd, short events, int stopFd, Deadline deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Ready::timedOut;
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        int ready = poll(fds, 2, int(std::min<int64_t>(left.count(), INT32_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Ready::timedOut;  // cannot wait at all: as good as out of time
        if (fds[1].revents != 0) return Ready::stopped;
        if (ready > 0) return Ready::yes;
    }
}

// All of `bytes`, continued after interruptions and partial sends until the deadline:
// `yes` once sent; otherwise the time ran out, a stop came, or (`refused`) the peer takes
// no more.
enum class Sent { yes, refused, timedOut, stopped };

Sent sendAll(int fd, std::string_view bytes, Deadline deadline, int stopFd) {
    while (!bytes.empty()) {
        // A peer that has gone makes the send fail instead of raising SIGPIPE.
        // MSG_DONTWAIT: the waiting is done in readyBy, against the one deadline.
        ssize_t n = platform::sendWithoutSigpipe(fd, bytes, MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Sent::refused;
        switch (readyBy(fd, POLLOUT, stopFd, deadline)) {
        case Ready::yes: continue;
        case Ready::timedOut: return Sent::timedOut;
        case Ready::stopped: return Sent::stopped;
        }
    }
    return Sent::yes;
}

// Looks through a piece of the answer just read, while it is in the cache, for what the
// rewrites of its text look for; once one is seen, it is not looked for again.
void noteWhatItHolds(json::MayHold& mayHold, const char* piece, size_t size) {
    if (!mayHold.backslash) mayHold.backslash = std::memchr(piece, '\\', size) != nullptr;
    if (!mayHold.carriageReturn) mayHold.carriageReturn = std::memchr(piece, '\r', size) != nullptr;
}

}  // namespace

std::string resolveSocketPath() {
    if (const char* path = std::getenv("OSTREL_AGENT_SOCKET")) return path;
    return platform::appSupportFolder(common::homeFolder()) + "/agent.sock";
}

std::optional<SocketAddress> socketAddress(std::string_view path) {
    static_assert(sizeof(sockaddr_un::sun_path) > kLongestSocketPath);
    // An empty path would name this host's abstract socket namespace, not a file.
    if (path.empty() || path.size() > kLongestSocketPath) return std::nullopt;
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path, path.data(), path.size());
    result.length = sizeof(sockaddr_un);
    return result;
}

Connection connectToApp(const std::optional<SocketAddress>& address, double sendTimeout) {
    int fd = platform::closeOnExecSocket(AF_UNIX, SOCK_STREAM);
    if (fd < 0) return {-1, ConnectFailure::socket};
    if (sendTimeout > 0) setSendTimeout(fd, sendTimeout);
    if (!address || connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
        close(fd);
        return {-1, ConnectFailure::connect};
    }
    if (!peerIsThisUser(fd)) {
        close(fd);
        return {-1, ConnectFailure::untrusted};
    }
    return {fd, ConnectFailure::none};
}

void setReceiveTimeout(int fd, double seconds) { setTimeout(fd, SO_RCVTIMEO, seconds); }

void setSendTimeout(int fd, double seconds) { setTimeout(fd, SO_SNDTIMEO, seconds); }

bool sendLine(int fd, const nlohmann::json& object, double seconds) {
    auto text = json::compactText(object);
    if (!text) return false;
    text->push_back('\n');
    sendAll(fd, *text, deadlineIn(seconds), -1);
    return true;
}

LineEnd readLine(int fd, size_t chunkSize, ReadBuffer& buffer, const RequestWait& wait) {
    const Deadline deadline = deadlineIn(wait.seconds);
    LineEnd ending = LineEnd::streamEnd;
    for (;;) {
        if (!makeRoom(buffer, chunkSize)) {
            buffer.size = 0;
            break;
        }
        ssize_t n = recv(fd, end(buffer), buffer.capacity - buffer.size, MSG_DONTWAIT);
        if (n > 0) {
            const void* newline = std::memchr(end(buffer), '\n', size_t(n));
            const size_t line = newline ? size_t(static_cast<const char*>(newline) - end(buffer)) : size_t(n);
            noteWhatItHolds(buffer.mayHold, end(buffer), line);
            buffer.size += line;
            if (newline) {
                ending = LineEnd::lineFeed;
                break;
            }
            // A peer that keeps sending without a line feed never makes us wait, so the stop
            // and the deadline are looked at here as well.
            if (stopRequested(wait.stopFd)) ending = LineEnd::stopped;
            else if (std::chrono::steady_clock::now() >= deadline) ending = LineEnd::timedOut;
            else continue;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Ready ready = readyBy(fd, POLLIN, wait.stopFd, deadline);
            if (ready == Ready::yes) continue;
            ending = ready == Ready::stopped ? LineEnd::stopped : LineEnd::timedOut;
        }
        break;  // the end of the stream, an error, or the wait's end
    }
    if (ending == LineEnd::stopped) buffer.size = 0;
    zeroPadding(buffer);
    return ending;
}

AnswerLine readAnswerLine(int fd, size_t chunkSize, double seconds) {
    ReadBuffer buffer;
    AnswerLine answer;
    answer.timedOut = readLine(fd, chunkSize, buffer, {seconds, -1}) == LineEnd::timedOut;
    close(fd);
    answer.line.assign(view(buffer));
    return answer;
}

bool stopRequested(int stopFd) {
    if (stopFd < 0) return false;
    pollfd wait{stopFd, POLLIN, 0};
    return poll(&wait, 1, 0) > 0;
}

bool exchangeLine(std::string_view line, ReadBuffer& answer, const RequestWait& wait) {
    // The send time-out bounds the connect: an app that has stopped taking connections
    // leaves callers waiting in it once its backlog is full.
    Connection connection = connectToApp(socketAddress(resolveSocketPath()), wait.seconds);
    if (!connection) return false;
    setReceiveTimeout(connection.fd, wait.seconds);
    // An app that takes the connection but reads nothing cannot hold a large request past
    // the send's own deadline, and one that never read it whole will not answer it. One that
    // closed on it may have said why first.
    Sent sent = sendAll(connection.fd, line, deadlineIn(wait.seconds), wait.stopFd);
    if (sent == Sent::timedOut || sent == Sent::stopped) {
        close(connection.fd);
        answer.size = 0;
        return true;
    }
    // The reader notes what the pieces it reads hold: it starts from knowing they hold nothing.
    answer.size = 0;
    answer.mayHold = {false, false};
    readLine(connection.fd, kMcpChunk, answer, wait);
    close(connection.fd);
    return true;
}

}  // namespace ostrel::link
