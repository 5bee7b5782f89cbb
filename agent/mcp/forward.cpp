/*
 * Turns a tools/call into one JSON request for the app and gives back the reply's own bytes as the
 * result. callTool leads: it cuts the arguments out of the request line, has them wrapped with the
 * session's details, sends the text, and sends it once more if the app first had to be started.
 * When no reply comes, a fixed error result takes its place. The session carries what the steps
 * share: the parsers, the answer buffer and the stop descriptor.
 */
#include "agent/mcp/forward.h"

#include <algorithm>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "agent/common/agents.h"
#include "agent/json/mend.h"
#include "agent/json/write.h"
#include "agent/link/app_socket.h"
#include "agent/mcp/launch.h"
#include "agent/trace/trace.h"

namespace ostrel::mcp {

namespace {

// ASCII lower-casing finds the same words as full Unicode lower-casing would: no other
// character lower-cases into one of the letters these words are made of.
std::string lowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// ostrel_connect waits for the other Mac's owner as long as it was asked to; the app then
// needs a moment more to answer.
constexpr std::string_view kConnectTool = "ostrel_connect";
constexpr double kConnectDefaultWait = 60, kConnectLongestWait = 180, kConnectMargin = 30;

// Static, because callTool returns a view of this text that has to outlive the call.
const std::string& fallbackResultText() {
    static const std::string text = nlohmann::json{
        {"content", nlohmann::json::array({{{"type", "text"}, {"text", kAppAbsentText}}})},
        {"isError", true}}.dump();
    return text;
}

}  // namespace

std::string displayNameForClientName(std::string_view clientName) {
    if (const common::AgentRow* agent = common::agentOfClientName(lowerCased(clientName)))
        return std::string(agent->appName);
    // An unknown client keeps its own spelling; the lower-cased copy serves the lookup alone.
    return clientName.empty() ? "An agent" : std::string(clientName);
}

std::string argumentsText(SessionState& session, json::Object params, std::string_view requestLine) {
    if (!json::objectAt(params, "arguments")) return "{}";
    auto raw = json::rawValueAt(session.spanParser, requestLine, {"params", "arguments"});
    // Without the raw bytes the parsed value is written out again: still the same object, but a
    // number such as 1e3 may come out spelled differently.
    if (!raw) return simdjson::minify(*json::objectAt(params, "arguments"));
    return json::placeableText(json::mendedText(*raw));
}

// `arguments` goes in unchecked, so it must already be one complete JSON value, as argumentsText
// returns.
std::string toolCallRequest(const SessionState& session, json::Object params, std::string_view arguments) {
    std::string_view name = json::textAt(params, "name").value_or("");
    // A missing or non-string name becomes "", which lacks the prefix and so counts as "drive".
    // The replace handler below keeps dump from throwing on text that is not valid UTF-8.
    const std::string text =
        nlohmann::json{
            {"kind", name.starts_with(kAppToolPrefix) ? "app" : "drive"},
            {"connection", session.connectionId},
            {"app", displayNameForClientName(session.clientName)},
            {"tool", name},
            {"agentPid", session.agentPid},
            {"bridgePid", static_cast<int32_t>(getpid())},
            {"chat", session.chatId},
        }
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The arguments go in as their own bytes: no tree of ours holds every number they may hold.
    constexpr std::string_view kArgs = R"(,"args":)";
    std::string request;
    request.reserve(text.size() + kArgs.size() + arguments.size());
    // The closing brace is left off, the arguments are added and the brace is put back:
    // {"kind":"drive"} with {"x":10} becomes {"kind":"drive","args":{"x":10}}. The comma in kArgs
    // is right because the object before it is never empty.
    request.append(text, 0, text.size() - 1).append(kArgs).append(arguments).push_back('}');
    return request;
}

double answerSeconds(json::Object params) {
    if (json::textAt(params, "name") != kConnectTool) return link::kRequestTimeout;
    double wait = kConnectDefaultWait;
    if (auto arguments = json::objectAt(params, "arguments")) {
        json::Element given;
        double seconds = 0;
        if (arguments->at_key("wait").get(given) == simdjson::SUCCESS &&
            given.get_double().get(seconds) == simdjson::SUCCESS)
            wait = std::clamp(seconds, 0.0, kConnectLongestWait);
    }
    // The larger of the two, so a short wait never cuts the usual time-out: a wait of 0 gives 30
    // with the margin and is raised to kRequestTimeout.
    return std::max(link::kRequestTimeout, wait + kConnectMargin);
}

std::string_view callTool(SessionState& session, json::Object params, std::string_view requestLine) {
    using trace::ToolOutcome;
    // Built once and owned here, so both tries send identical bytes.
    const std::string request = toolCallRequest(session, params, argumentsText(session, params, requestLine));
    const link::RequestWait wait{answerSeconds(params), session.stopFd};
    if (auto reply = sendAppRequestText(request, session.appReaders, session.appAnswer, wait)) {
        trace::toolOutcome(ToolOutcome::answered);
        return *reply;
    }
    // A session told to end starts nothing and asks nothing more.
    if (!link::stopRequested(session.stopFd) &&
        ensureAppRunning(session.programPath, session.appReaders.tree, session.stopFd)) {
        if (auto reply = sendAppRequestText(request, session.appReaders, session.appAnswer, wait)) {
            trace::toolOutcome(ToolOutcome::started);
            return *reply;
        }
    }
    // The stop is looked at again, since it may have come during the start or the second try.
    trace::toolOutcome(link::stopRequested(session.stopFd) ? ToolOutcome::stopped : ToolOutcome::fallback);
    return fallbackResultText();
}

void sendSessionEnd(SessionState& session, const link::RequestWait& wait) {
    const nlohmann::json notice = {
        {"kind", "drive"}, {"connection", session.connectionId}, {"app", displayNameForClientName(session.clientName)},
        {"tool", "__end"}, {"args", nlohmann::json::object()},
    };
    // The reply is read into a buffer of sendAppRequest's own, so session.appAnswer stays as the
    // last call left it.
    sendAppRequest(notice, session.appReaders.tree, wait);
}

}  // namespace ostrel::mcp
