#include "agent/mcp/session.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace ostrel::mcp {

void runMcpServer(hook::Arguments) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
    std::exit(0);
}

}  // namespace ostrel::mcp
