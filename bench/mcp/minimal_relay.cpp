// The least a relay can do, the baseline of the relay benchmarks: for each request line on
// standard input, send it to the app socket over a fresh connection, read the answer line
// and write its bytes to standard output in one large write. No JSON is looked at. Its
// buffers are kept from one request to the next.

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

// Reads from fd into `bytes` (which may hold bytes already) until it holds a line feed or
// the input ends; returns the length of the first line with its line feed, 0 at the end.
size_t readLine(int fd, std::string& bytes) {
    size_t searched = 0;
    for (;;) {
        if (size_t newline = bytes.find('\n', searched); newline != std::string::npos) return newline + 1;
        searched = bytes.size();
        bytes.resize(searched + kChunk);
        ssize_t n = read(fd, bytes.data() + searched, kChunk);
        bytes.resize(searched + (n > 0 ? size_t(n) : 0));
        if (n <= 0) return bytes.size();
    }
}

}  // namespace

int main() {
    const char* path = std::getenv("OSTREL_AGENT_SOCKET");
    if (!path || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) return 1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    std::string input, answer;
    for (size_t length; (length = readLine(0, input)) > 0; input.erase(0, length)) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
        if (!writeAll(fd, input.data(), length)) return 1;
        answer.clear();
        size_t line = readLine(fd, answer);
        close(fd);
        if (!writeAll(1, answer.data(), line)) return 1;
    }
    return 0;
}
