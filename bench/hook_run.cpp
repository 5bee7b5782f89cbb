// A complete print-mode hook run against /bin/true, both started the same way with the
// same event of about 2 KB on standard input; and the same run with its trace switched on
// against the run without it.

#include <cstdio>
#include <cstdlib>

#include "bench/process_timer.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

using ostrel::bench::Timed;

namespace {

// The JSON is pasted together without escaping, so lastMessage must hold no quote, backslash or
// control character. An empty one leaves the last_assistant_message member out.
std::string preToolUseEvent(const std::string& lastMessage = "") {
    // Each piece ends in "&& ", so the "true" added below completes the command line. The 27-byte
    // start and 30 pieces of 57 bytes stop the loop at 1737 bytes.
    std::string command = "git log --oneline -n 20 && ";
    while (command.size() < 1700) command += "grep -rn 'TODO' src/ include/ tests/ | sort | uniq -c && ";
    std::string event = R"({"session_id":"b42bde97-cdd2-4f57-a843-2bc71ea65e14",)"
                        R"("transcript_path":"/Users/me/.claude/projects/-Users-me-dev-shop/b42bde97.jsonl",)"
                        R"("cwd":"/tmp","permission_mode":"default","hook_event_name":"PreToolUse",)"
                        R"("tool_name":"Bash","tool_input":{"command":")" +
                        command + R"(true","description":"Look for open work"},"tool_use_id":"toolu_01")";
    if (!lastMessage.empty()) event += R"(,"last_assistant_message":")" + lastMessage + "\"";
    return event + "}";
}

Timed hookRun(const std::string& label, const std::string& event, const std::vector<std::string>& args = {},
              const std::optional<std::string>& trace = std::nullopt) {
    Timed t{label, ostrel::test::agentPath(), {}};
    t.options.args = args;
    t.options.input = event;
    // Without a path the trace entry is nullopt; the agent's begin() turns tracing on only for a
    // non-empty value.
    t.options.env = {{"OSTREL_AGENT_PRINT", ""}, {"OSTREL_AGENT_TRACE", trace}};
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
    std::string event = preToolUseEvent();
    std::string wide;
    while (wide.size() < 2000 * 3) wide += "日本語のテキスト、";  // 2,000 characters of three bytes each
    // 223 pieces of 27 bytes make 6021; the cut to 6000, a multiple of three, falls between
    // characters and keeps the UTF-8 valid.
    wide.resize(2000 * 3);

    ostrel::test::TempDir dir;
    // The order matters: the input set below and the final ratio pick entries by index.
    std::vector<Timed> programs = {
        Timed{"/bin/true", "/bin/true", {}},
        hookRun("hook run, PreToolUse (ASCII)", event),
        hookRun("hook run, Stop with 2,000 non-ASCII chars", preToolUseEvent(wide), {"--event", "Stop"}),
        hookRun("hook run, PreToolUse (ASCII), traced", event, {}, dir / "trace.jsonl"),
    };
    programs[0].options.input = event;
    std::printf("event size: %zu bytes, %d rounds\n", event.size(), rounds);
    auto medians = ostrel::bench::timeProcesses(programs, rounds);
    ostrel::bench::report(programs, medians);
    // Entries 3 and 1 share event and arguments, so only the trace separates them.
    std::printf("trace on / trace off: %.3fx\n", medians.microseconds[3] / medians.microseconds[1]);
}
