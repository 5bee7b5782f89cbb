// The least a relay can do, the baseline of bench_mcp_relay_process: read the request
// line from standard input, send it to the app socket, read the answer line and write its
// bytes to standard output in large writes. No JSON is looked at.

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 65536;  // the agent's read size on the app socket

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Appends reads from fd until a line feed or the end; returns the bytes up to the line feed.
std::string readLine(int fd) {
    std::string bytes;
    for (;;) {
        size_t used = bytes.size();
        bytes.resize(used + kChunk);
        ssize_t n = read(fd, bytes.data() + used, kChunk);
        bytes.resize(used + (n > 0 ? size_t(n) : 0));
        if (n <= 0) break;
        if (size_t newline = bytes.find('\n', used); newline != std::string::npos) {
            bytes.resize(newline + 1);
            break;
        }
    }
    return bytes;
}

}  // namespace

int main() {
    const char* path = std::getenv("OSTREL_AGENT_SOCKET");
    if (!path || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) return 1;
    std::string request = readLine(0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    if (!writeAll(fd, request.data(), request.size())) return 1;
    std::string answer = readLine(fd);
    close(fd);
    return writeAll(1, answer.data(), answer.size()) ? 0 : 1;
}
