// A complete print-mode hook run against /bin/true, both started the same way with the
// same event of about 2 KB on standard input; and the same run with its trace switched on
// against the run without it. The page faults of a run are shown beside those of an empty
// statically linked program, the least a process can touch.
//
//   bench_hook_run [rounds] [another ostrel-agent]
//
// With another build's ostrel-agent, its runs are timed in the same rounds, and this
// build's are compared with them.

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
              const std::optional<std::string>& trace = std::nullopt,
              const std::string& agent = ostrel::test::agentPath()) {
    Timed t{label, agent, {}};
    t.options.args = args;
    t.options.input = event;
    t.options.env = {{"OSTREL_AGENT_PRINT", ""}, {"OSTREL_AGENT_TRACE", trace}};
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 400;
    std::optional<std::string> otherAgent;
    if (argc > 2) otherAgent = argv[2];
    std::string event = preToolUseEvent();
    std::string wide;
    while (wide.size() < 2000 * 3) wide += "日本語のテキスト、";  // 2,000 characters of three bytes each
    wide.resize(2000 * 3);
    std::string wideEvent = preToolUseEvent(wide);
    const std::vector<std::string> kStop = {"--event", "Stop"};

    ostrel::test::TempDir dir;
    std::vector<Timed> programs = {
        Timed{"/bin/true", "/bin/true", {}},
        hookRun("hook run, PreToolUse (ASCII)", event),
        hookRun("hook run, Stop with 2,000 non-ASCII chars", wideEvent, kStop),
        hookRun("hook run, PreToolUse (ASCII), traced", event, {}, dir / "trace.jsonl"),
        Timed{"empty static program", ostrel::test::buildDir() + "/bench/empty_static", {}},
    };
    programs[0].options.input = event;
    programs[4].options.input = event;
    if (otherAgent) {
        programs.push_back(hookRun("other build: PreToolUse (ASCII)", event, {}, std::nullopt, *otherAgent));
        programs.push_back(
            hookRun("other build: Stop with 2,000 non-ASCII", wideEvent, kStop, std::nullopt, *otherAgent));
    }
    std::printf("event size: %zu bytes, %d rounds\n", event.size(), rounds);
    auto medians = ostrel::bench::timeProcesses(programs, rounds);
    ostrel::bench::report(programs, medians);
    const auto& us = medians.microseconds;
    std::printf("trace on / trace off: %.3fx\n", us[3] / us[1]);
    if (otherAgent) {
        std::printf("this build / other build, PreToolUse: %.3fx\n", us[1] / us[5]);
        std::printf("this build / other build, Stop: %.3fx\n", us[2] / us[6]);
    }

    std::vector<Timed> faulting = {programs[4], programs[0], programs[1], programs[2]};
    if (otherAgent) faulting.insert(faulting.end(), {programs[5], programs[6]});
    auto faults = ostrel::bench::minorPageFaults(faulting, 51);
    for (size_t i = 0; i < faulting.size(); ++i)
        std::printf("%-44s %5ld minor page faults   %.2fx %s\n", faulting[i].label.c_str(), faults[i],
                    double(faults[i]) / double(faults[0]), faulting[0].label.c_str());
}
