#include "agent/mcp/session.h"

#include <array>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/common/agent_pid.h"
#include "agent/json/lookup.h"
#include "agent/json/write.h"
#include "agent/mcp/catalogue.h"
#include "agent/mcp/forward.h"
#include "agent/mcp/jsonrpc.h"
#include "agent/trace/trace.h"
#include "platform/uuid.h"

namespace ostrel::mcp {

namespace {

// Supported protocol versions; the first is answered to a client asking for another.
constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};
// The one version we offer whose sessions send batches; the next one dropped them.
constexpr std::string_view kBatchVersion = "2025-03-26";

constexpr std::string_view kInstructions =
    "Ostrel lets you use apps on the person's Mac while they watch from their iPhone. Open one app with "
    "open_app, look with screenshot, then click, type and press keys in it. You only ever see and touch that "
    "app's front window. The ostrel_ tools use Ostrel itself: its status, pausing it, sharing this Mac's code, "
    "the person's Macs and devices, connecting to another Mac, and recent sessions.";

// Stands in for a missing or mistyped `params`; it lives in a parser of its own.
json::Object emptyObject() {
    static simdjson::dom::parser parser;
    static const json::Object empty = *json::parseObject(parser, "{}");
    return empty;
}

std::string initializeResult(SessionState& session, json::Object params) {
    auto clientInfo = json::objectAt(params, "clientInfo");
    auto clientName = clientInfo ? json::textAt(*clientInfo, "name") : std::nullopt;
    session.clientName = clientName ? std::string(*clientName) : std::string();

    std::string_view version = kProtocolVersions.front();
    if (auto asked = json::textAt(params, "protocolVersion")) {
        for (std::string_view supported : kProtocolVersions)
            if (*asked == supported) version = supported;
    }
    session.protocolVersion = version;
    nlohmann::json result = {
        {"protocolVersion", version},
        {"capabilities", {{"tools", {{"listChanged", false}}}}},
        {"serverInfo", {{"name", "ostrel"}, {"title", "Ostrel"}, {"version", "1.0"}}},
        {"instructions", kInstructions},
    };
    return result.dump();
}

}  // namespace

SessionState startSession(platform::Arguments args) {
    SessionState session;
    session.connectionId = platform::randomUuid();
    session.agentPid = common::findAgentPid();
    if (const char* chat = std::getenv("CLAUDE_CODE_HOST_SESSION_ID")) session.chatId = chat;
    if (!args.empty()) session.programPath = std::string(args.front());
    return session;
}

namespace {

// The answer to one message: a line that is a JSON object.
std::optional<Answer> answerMessage(SessionState& session, std::string_view line, json::Object message) {
    // Without an id it is a notification, whatever its method: never answered.
    json::Element id;
    if (message.at_key("id").get(id) != simdjson::SUCCESS) return std::nullopt;
    // The id goes back as the bytes it came as, whatever its digits or escapes, so that the
    // client finds its own id (lone surrogates included); only line breaks between tokens
    // go, and a slash is written unescaped, as everything on our output.
    const auto rawId = json::rawValueAt(session.spanParser, line, {"id"});
    const std::string idText = rawId ? json::outputText(std::string(*rawId)) : simdjson::minify(id);
    const std::string method(json::textAt(message, "method").value_or(""));
    const json::Object params = json::objectAt(message, "params").value_or(emptyObject());

    const auto started = trace::requestStart();
    auto whole = [](std::optional<std::string> text) -> std::optional<Answer> {
        if (!text) return std::nullopt;
        return Answer{std::move(*text), {}, {}};
    };
    std::optional<Answer> answer;
    std::optional<std::string_view> tool;
    if (method == "initialize") answer = whole(resultLine(idText, initializeResult(session, params)));
    else if (method == "ping") answer = whole(resultLine(idText, "{}"));
    else if (method == "tools/list") answer = whole(resultLine(idText, toolsListResultText()));
    else if (method == "tools/call") {
        tool = json::textAt(params, "name").value_or("");
        answer = resultAround(idText, callTool(session, params, line));
    } else answer = whole(errorLine(idText, kMethodNotFound, "Ostrel has no method " + method + "."));
    trace::writeRequestLine(started, method, idText, tool);
    return answer;
}

// A batch as JSON-RPC 2.0 answers one: an array of the answers of its items, each as it
// would be answered alone, and an Invalid Request error for an item that is no object;
// nothing when no item needs an answer, and one error for an empty batch.
std::optional<std::string> answerBatch(SessionState& session, const std::vector<std::string_view>& items) {
    auto invalid = [] { return errorLine("null", kInvalidRequest, "Invalid Request"); };
    if (items.empty()) return invalid();
    std::string answers = "[";
    for (std::string_view item : items) {
        std::optional<std::string> answer;
        if (auto message = json::parseObject(session.lineParser, item)) {
            if (auto pieces = answerMessage(session, item, *message)) answer = joined(*pieces);
        } else answer = invalid();
        if (!answer) continue;
        if (answers.size() > 1) answers.push_back(',');
        answers.append(*answer, 0, answer->size() - 1);  // without its line feed
    }
    if (answers.size() == 1) return std::nullopt;
    answers.append("]\n");
    return answers;
}

}  // namespace

std::optional<std::string> answerLine(SessionState& session, std::string_view line) {
    auto pieces = answerPieces(session, line);
    if (!pieces) return std::nullopt;
    return joined(*pieces);
}

std::optional<Answer> answerPieces(SessionState& session, std::string_view line) {
    if (line.empty()) return std::nullopt;
    if (auto message = json::parseObject(session.lineParser, line)) return answerMessage(session, line, *message);
    if (session.protocolVersion != kBatchVersion) return std::nullopt;
    // The items are found first: answering each one reuses the parsers.
    auto items = json::arrayItems(session.lineParser, session.spanParser, line);
    if (!items) return std::nullopt;
    auto answers = answerBatch(session, *items);
    if (!answers) return std::nullopt;
    return Answer{std::move(*answers), {}, {}};
}

}  // namespace ostrel::mcp
