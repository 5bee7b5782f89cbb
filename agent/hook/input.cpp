#include "agent/hook/input.h"

#include <cerrno>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace ostrel::hook {

std::unique_ptr<HookInput> parseHookInput(std::string_view bytes) {
    auto input = std::make_unique<HookInput>();
    input->empty = *json::parseObject(input->emptyParser, "{}");
    auto object = json::parseObject(input->parser, bytes);
    input->object = object ? *object : input->empty;
    input->wasObject = object.has_value();
    return input;
}

std::unique_ptr<HookInput> readHookInput() {
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n > 0) bytes.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard input set not to block (its open file is the agent's): wait for
            // more, as a blocking read would, until the input ends.
            pollfd more{0, POLLIN, 0};
            poll(&more, 1, -1);
        } else break;
    }
    return parseHookInput(bytes);
}

}  // namespace ostrel::hook
