#pragma once
// The app socket: one connection carries one request line from us and at most one
// answer line from the app.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <sys/socket.h>
#include <sys/un.h>

#include "agent/link/read_buffer.h"

namespace ostrel::link {

inline constexpr size_t kHookChunk = 4096;
inline constexpr size_t kMcpChunk = 65536;
inline constexpr double kRequestTimeout = 60;    // MCP mode, per answer
inline constexpr double kReplyReadTimeout = 20;  // each read of the typed-reply wait

// The longest socket path we use; the app's own address record holds 103 bytes and a zero.
inline constexpr size_t kLongestSocketPath = 103;

// OSTREL_AGENT_SOCKET when present (even empty), else the default under the home folder.
std::string resolveSocketPath();

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// The address for a path. A longer path is not cut, since a cut path names another
// file: it has no address, and connecting to it fails (as for an empty path).
std::optional<SocketAddress> socketAddress(std::string_view path);

enum class ConnectFailure { none, socket, connect, untrusted };

struct Connection {
    int fd = -1;
    ConnectFailure failure = ConnectFailure::none;
    explicit operator bool() const { return fd >= 0; }
};

// Opens a connection to the app. The app decides what an agent may do, so a peer that
// runs as another user counts as a failed connect (`untrusted`), like an absent address. A
// send time-out (seconds, 0 for none) bounds the connect as well: an app that has
// stopped taking connections leaves callers waiting in it once its backlog is full.
Connection connectToApp(const std::optional<SocketAddress>& address, double sendTimeout = 0);

void setReceiveTimeout(int fd, double seconds);  // to the microsecond, 0 for none
void setSendTimeout(int fd, double seconds);     // to the microsecond, 0 for none

// The object's compact text and a line feed, sent whole: a send that a signal or a stop
// and continue interrupts, or that the peer takes in part, goes on with the rest until
// `seconds` from the start have passed. What happens to it is not looked at (a closed peer
// shows up on the next read). False only when the object cannot be written as JSON.
bool sendLine(int fd, const nlohmann::json& object, double seconds);

// How long a wait may take, counted from its start, and what ends it early: `stopFd`, when
// it becomes readable (the MCP session is ending), or -1. One exchange of the MCP server
// waits this long to send its request and, counted afresh, for the answer.
struct RequestWait {
    double seconds = kRequestTimeout;
    int stopFd = -1;
};

// Whether `stopFd` (see RequestWait) has become readable; never waits.
bool stopRequested(int stopFd);

enum class LineEnd { lineFeed, streamEnd, timedOut, stopped };

// The one line reader: reads into `buffer`, behind what it holds, until a line feed (not
// kept), the end of the stream or an error, the wait's deadline (interruptions, a stop and
// continue included, do not move it) or its stop. A stop drops what was read; so does a line
// too large to hold, which ends as the stream does. Each read takes all the room the buffer
// has, at least `chunkSize`, and is tried before waiting; what each piece holds is noted in
// buffer.mayHold while it is fresh in the cache. The socket stays open.
LineEnd readLine(int fd, size_t chunkSize, ReadBuffer& buffer, const RequestWait& wait);

// The bytes before the first line feed (or all of them, when the peer closed first), and
// whether the wait ran out before a line feed or the end of the stream came.
struct AnswerLine {
    std::string line;
    bool timedOut = false;
};

// One line read within `seconds`, as readLine reads it; then the socket is closed.
AnswerLine readAnswerLine(int fd, size_t chunkSize, double seconds);

// One line (its line feed included) to the app over a fresh connection, and the app's
// answer line read into `answer`, whose memory is kept: empty when none came within the
// wait, or once a stop has come. Sending and the answer wait are each bounded by the wait's
// seconds. False when no connection could be made.
bool exchangeLine(std::string_view line, ReadBuffer& answer, const RequestWait& wait = {});

}  // namespace ostrel::link
