// One MCP input line through the dispatcher: never an exit; a line that the reference
// parser finds to be a valid object with an `id` is answered exactly once, with the same
// id, and no other line is answered but a batch in a session of 2025-03-26; every answer
// is exactly one line of valid JSON, a JSON-RPC result or error, or a batch's array of them.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "agent/json/lookup.h"
#include "agent/mcp/session.h"
#include "fuzz/json_oracle.h"

namespace {

ostrel::mcp::SessionState& session() {
    // Tool calls find no app here, and an app chosen by the environment is never started.
    static bool configured = (setenv("OSTREL_AGENT_SOCKET", "/nonexistent/ostrel-fuzz.sock", 1), true);
    (void)configured;
    static std::vector<std::string_view> args = {"ostrel-agent", "--mcp"};
    static ostrel::mcp::SessionState state = ostrel::mcp::startSession(args);
    return state;
}

}  // namespace

namespace {

// One answer of a batch, as the reference reads it: JSON-RPC 2.0, an id, a result or an error.
void checkBatchAnswer(const ostrel::fuzz::Reference& answer) {
    if (!answer.is_object() || answer.value("jsonrpc", "") != "2.0" || !answer.contains("id")) std::abort();
    if (answer.contains("result") == answer.contains("error")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (line.find('\n') != std::string_view::npos) return 0;  // the loop splits lines before this
    // Half the inputs in a session that has batches (an initialize line may change it too).
    session().protocolVersion = size % 2 ? "2025-03-26" : "2025-06-18";
    const bool batches = session().protocolVersion == "2025-03-26";
    const ostrel::fuzz::Verdict request = ostrel::fuzz::judge(line);
    const bool answerable = request.object && request.memberCount.count("id");
    // A valid text that is no object may be a batch here, answered or not as its items say.
    const bool batch = batches && request.valid && !request.object;
    auto answer = ostrel::mcp::answerLine(session(), line);
    if (!batch && answer.has_value() != answerable) std::abort();
    if (!answer) return 0;
    if (answer->empty() || answer->back() != '\n' || answer->find('\n') != answer->size() - 1) std::abort();
    const std::string_view answerText = std::string_view(*answer).substr(0, answer->size() - 1);
    const ostrel::fuzz::Verdict said = ostrel::fuzz::judge(answerText);
    if (!said.valid) std::abort();
    if (batch && !said.object) {
        int surrogates = 0;
        auto answers = ostrel::fuzz::Reference::parse(ostrel::fuzz::detail::referenceText(answerText, surrogates));
        if (answers.is_array()) {
            for (const auto& item : answers) checkBatchAnswer(item);
        } else {
            checkBatchAnswer(answers);
        }
        return 0;
    }
    if (!said.object) std::abort();
    if (auto id = ostrel::fuzz::onlyScalar(request, "id"); id && ostrel::fuzz::onlyScalar(said, "id") != id)
        std::abort();
    simdjson::dom::parser parser;
    auto object = ostrel::json::parseObject(parser, answerText);
    if (!object) std::abort();
    if (ostrel::json::textAt(*object, "jsonrpc") != "2.0") std::abort();
    bool hasResult = !object->at_key("result").error(), hasError = !object->at_key("error").error();
    if (hasResult == hasError || object->at_key("id").error()) std::abort();
    return 0;
}
