// Hook input through the translation to the printed record: never a crash, and the
// record is always one line of valid JSON holding the base keys. When the reference
// parser finds the input to be a valid object, it is read as that object: a SessionStart
// of the same input gives a record, whose session is the input's own.
//
// The first byte picks the agent kind and whether --reply is given; the rest is the
// hook input.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "agent/hook/run.h"
#include "agent/hook/translate.h"
#include "fuzz/json_oracle.h"

namespace {
constexpr std::string_view kKinds[] = {"claude", "codex", "gemini", "antigravity", "other"};

std::optional<std::string> recordOf(std::vector<std::string_view> args, std::string_view input) {
    ostrel::hook::RunState run = ostrel::hook::startRun(args, ostrel::hook::parseHookInput(input));
    if (!ostrel::hook::translateEvent(run, false)) return std::nullopt;
    ostrel::hook::addTitleAndMessage(run);
    return ostrel::hook::printedRecord(run.out);
}

// Whether the record's session is the input's: the same text, or, when the reference read
// surrogate escapes as "A" (ours are U+FFFD or the paired character), at least not empty
// when the input's is not. Nothing to say when the session is not one string member.
bool sessionMatches(const ostrel::fuzz::Verdict& input, std::string_view recorded) {
    auto session = ostrel::fuzz::onlyScalar(input, "session_id");
    if (!session || !session->starts_with('s')) return true;
    if (input.surrogateEscapes > 0) return session->size() == 1 || !recorded.empty();
    return recorded == std::string_view(*session).substr(1);
}

void checkValidObjectIsRead(uint8_t selector, std::string_view input) {
    const ostrel::fuzz::Verdict verdict = ostrel::fuzz::judge(input);
    if (!verdict.object) return;
    auto line = recordOf({"ostrel-agent", "--from", kKinds[selector % 4], "--event", "SessionStart"}, input);
    if (!line) std::abort();
    simdjson::dom::parser parser;
    auto record = ostrel::json::parseObject(parser, std::string_view(*line).substr(0, line->size() - 1));
    if (!record) std::abort();
    if (!sessionMatches(verdict, ostrel::json::textAt(*record, "session").value_or(""))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t selector = size ? data[0] : 0;
    std::string_view input(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);

    checkValidObjectIsRead(selector, input);

    std::vector<std::string_view> args = {"ostrel-agent", "--from", kKinds[selector % 5]};
    if (selector & 0x80) args.push_back("--reply");
    ostrel::hook::RunState run = ostrel::hook::startRun(args, ostrel::hook::parseHookInput(input));
    if (!ostrel::hook::translateEvent(run, selector & 0x80)) return 0;
    ostrel::hook::addTitleAndMessage(run);

    auto line = ostrel::hook::printedRecord(run.out);
    if (!line) std::abort();  // every text in the record came from valid UTF-8
    if (line->empty() || line->back() != '\n' || line->find('\n') != line->size() - 1) std::abort();
    simdjson::dom::parser parser;
    auto record = ostrel::json::parseObject(parser, std::string_view(*line).substr(0, line->size() - 1));
    if (!record) std::abort();
    for (std::string_view key : {"project", "cwd", "session", "agent", "agentPid", "kind"})
        if (record->at_key(key).error()) std::abort();
    return 0;
}
