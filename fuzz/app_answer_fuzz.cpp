// The app's answer, as the answer wait and the typed-reply wait read it: never a crash,
// and a decision written for the agent is always one compact JSON object of the three
// decision forms. When the reference parser finds the answer to a shell permission to be
// a valid object whose one `decision` is "allow" or "deny", that is the behaviour written.
//
// The first byte picks the run (a permission, a quick question, another event) and
// whether the bytes are read as an answer line or through a socket as a typed reply.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "agent/hook/decide.h"
#include "agent/hook/reply_wait.h"
#include "agent/hook/run.h"
#include "agent/hook/translate.h"
#include "agent/json/write.h"
#include "agent/link/app_socket.h"
#include "fuzz/json_oracle.h"
#include "platform/fd.h"

namespace {

constexpr std::string_view kRuns[] = {
    R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})",
    R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"Which?","options":[{"label":"Red"},{"label":"Green"},{"label":"Blue"}]}],"n":1.5}})",
    R"({"hook_event_name":"PermissionRequest","tool_name":"ExitPlanMode"})",
    R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})",
};

void checkDecision(const std::string& output) {
    simdjson::dom::parser parser;
    auto object = ostrel::json::parseObject(parser, output);
    if (!object) std::abort();
    auto specific = ostrel::json::objectAt(*object, "hookSpecificOutput");
    if (!specific || ostrel::json::textAt(*specific, "hookEventName") != "PermissionRequest") std::abort();
    auto decision = ostrel::json::objectAt(*specific, "decision");
    if (!decision) std::abort();
    auto behavior = ostrel::json::textAt(*decision, "behavior");
    if (behavior != "allow" && behavior != "deny") std::abort();
}

void readAsTypedReply(std::string_view bytes) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    // A socket buffer holds far more than the fuzzer's inputs; write and close first.
    ostrel::platform::writeAll(pair[1], bytes);
    close(pair[1]);
    simdjson::dom::parser parser;
    ostrel::hook::readReply(pair[0], parser, [] { return false; });
    close(pair[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 0x80) {
        readAsTypedReply(bytes);
        return 0;
    }
    std::vector<std::string_view> args = {"ostrel-agent"};
    ostrel::hook::RunState run =
        ostrel::hook::startRun(args, ostrel::hook::parseHookInput(kRuns[data[0] % std::size(kRuns)]));
    if (!ostrel::hook::translateEvent(run, false)) return 0;
    auto output = ostrel::hook::decisionOutput(run, bytes);
    if (output) checkDecision(*output);
    if (data[0] % std::size(kRuns) == 0) {
        const ostrel::fuzz::Verdict answer = ostrel::fuzz::judge(bytes);
        auto decision = answer.object ? ostrel::fuzz::onlyScalar(answer, "decision") : std::nullopt;
        if (decision == "sallow" || decision == "sdeny") {
            const std::string behavior = R"("behavior":")" + decision->substr(1) + "\"";
            if (!output || output->find(behavior) == std::string::npos) std::abort();
        }
    }
    return 0;
}
