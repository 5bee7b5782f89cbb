#pragma once
// What the hook run's unit tests share: a run as it stands before it connects, and a
// connection on which the app has already answered.

#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "agent/hook/run.h"
#include "agent/hook/translate.h"

namespace ostrel::hook {

// A translated run from a hook input, as main has it before connecting.
inline RunState translatedRun(const std::string& hookInput, const std::string& agentKind = "claude",
                              bool reply = false) {
    std::vector<std::string_view> args = {"ostrel-agent", "--from", agentKind};
    RunState run = startRun(args, parseHookInput(hookInput));
    EXPECT_TRUE(translateEvent(run, reply)) << hookInput;
    addTitleAndMessage(run);
    return run;
}

// The run's first connection, already carrying the record: the app answers with these
// bytes (or nothing) and closes.
inline int firstConnection(const std::string& answer = "") {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    (void)!write(pair[1], answer.data(), answer.size());
    close(pair[1]);
    return pair[0];
}

}  // namespace ostrel::hook
