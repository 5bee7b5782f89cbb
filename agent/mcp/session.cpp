#include "agent/mcp/session.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/trace/trace.h"
#include "agent/common/agent_pid.h"
#include "agent/json/lookup.h"
#include "agent/json/write.h"
#include "agent/link/app_socket.h"
#include "agent/mcp/catalogue.h"
#include "agent/mcp/forward.h"
#include "agent/mcp/server.h"
#include "platform/uuid.h"

namespace ostrel::mcp {

namespace {

// Supported protocol versions; the first is answered to a client asking for another.
constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidRequest = -32600;
// The one version we offer whose sessions send batches; the next one dropped them.
constexpr std::string_view kBatchVersion = "2025-03-26";
constexpr size_t kReadChunk = 65536;

constexpr std::string_view kInstructions =
    "Ostrel lets you use apps on the person's Mac while they watch from their iPhone. Open one app with "
    "open_app, look with screenshot, then click, type and press keys in it. You only ever see and touch that "
    "app's front window. The ostrel_ tools use Ostrel itself: its status, pausing it, sharing this Mac's code, "
    "the person's Macs and devices, connecting to another Mac, and recent sessions.";

// An agent may end its server with one of these instead of closing its input; the app is
// told that the session ended either way. The agent may follow up with SIGKILL shortly,
// so after a signal the app's reply to the notice is waited for this long at most.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr double kNoticeWaitAfterSignal = 1;

// What the signal handler may touch: it only notes the signal and wakes the session
// through the self-pipe. Everything else happens in the session loop.
struct EndSignals {
    int pipeWrite = -1;
    volatile sig_atomic_t arrived = 0;
};
EndSignals endSignals;

void onEndSignal(int) {
    int saved = errno;
    endSignals.arrived = 1;
    [[maybe_unused]] ssize_t written = write(endSignals.pipeWrite, "", 1);
    errno = saved;
}

// The read end of the self-pipe, readable once an ending signal has come; -1 when it
// cannot be set up. A signal ignored when we were started (nohup) stays ignored.
int watchEndSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    endSignals.pipeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, so that a blocking call returns and its caller looks at the pipe.
    action.sa_flags = 0;
    for (int signal : kEndSignals) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    return fds[0];
}

// Input that cannot be read at all (a write end handed over as standard input) never
// becomes readable: it counts as the end of input, as a closed one does.
bool canBeRead(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

// Waits for input; false once an ending signal has come instead.
bool inputOrEnd(int stopFd) {
    for (;;) {
        if (endSignals.arrived) return false;
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0) return false;
        // Readable, at its end, or not pollable at all: the read tells.
        return true;
    }
}

// Writes an answer whole, waiting for room when standard output is set not to block;
// gives up once an ending signal has come, since a reader that no longer reads would
// otherwise hold the session until it is killed.
void writeAnswer(std::string_view bytes, int stopFd) {
    while (!bytes.empty() && !endSignals.arrived) {
        ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {stopFd, POLLIN, 0}};
            poll(fds, 2, -1);  // room, the reader gone or a signal: the loop tells
            continue;
        }
        if (n <= 0) return;
        bytes.remove_prefix(size_t(n));
    }
}

// Stands in for a missing or mistyped `params`; it lives in a parser of its own.
json::Object emptyObject() {
    static simdjson::dom::parser parser;
    static const json::Object empty = *json::parseObject(parser, "{}");
    return empty;
}

std::optional<std::string> errorLine(std::string_view idText, int code, const std::string& message) {
    auto error = json::compactText({{"code", code}, {"message", message}});
    if (!error) return std::nullopt;
    return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(idText) + R"(,"error":)" + *error + "}\n";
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

constexpr std::string_view kResultHead = R"({"jsonrpc":"2.0","id":)", kResultMiddle = R"(,"result":)",
                           kResultTail = "}\n";

std::string resultLine(std::string_view idText, std::string_view resultText) {
    std::string line;
    line.reserve(kResultHead.size() + idText.size() + kResultMiddle.size() + resultText.size() + kResultTail.size());
    line.append(kResultHead).append(idText).append(kResultMiddle).append(resultText).append(kResultTail);
    return line;
}

std::string resultLine(std::string_view idText, std::string&& resultText) {
    std::string before;
    before.reserve(kResultHead.size() + idText.size() + kResultMiddle.size());
    before.append(kResultHead).append(idText).append(kResultMiddle);
    // A reply read from the app has room behind it: the read buffer's spare capacity.
    resultText.reserve(before.size() + resultText.size() + kResultTail.size());
    resultText.insert(0, before);
    resultText.append(kResultTail);
    return resultText;
}

std::string newConnectionId() {
    std::random_device source;
    std::array<uint8_t, 16> bytes;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = source();
        for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return platform::uuidText(bytes);
}

SessionState startSession(platform::Arguments args) {
    SessionState session;
    session.connectionId = newConnectionId();
    session.agentPid = common::findAgentPid();
    if (const char* chat = std::getenv("CLAUDE_CODE_HOST_SESSION_ID")) session.chatId = chat;
    if (!args.empty()) session.programPath = std::string(args.front());
    return session;
}

namespace {

// The answer to one message: a line that is a JSON object.
std::optional<std::string> answerMessage(SessionState& session, std::string_view line, json::Object message) {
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
    std::optional<std::string> answer;
    std::optional<std::string_view> tool;
    if (method == "initialize") answer = resultLine(idText, initializeResult(session, params));
    else if (method == "ping") answer = resultLine(idText, std::string_view("{}"));
    else if (method == "tools/list") answer = resultLine(idText, toolsListResultText());
    else if (method == "tools/call") {
        tool = json::textAt(params, "name").value_or("");
        answer = resultLine(idText, callTool(session, params, line));
    } else answer = errorLine(idText, kMethodNotFound, "Ostrel has no method " + method + ".");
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
        if (auto message = json::parseObject(session.lineParser, item)) answer = answerMessage(session, item, *message);
        else answer = invalid();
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
    if (line.empty()) return std::nullopt;
    if (auto message = json::parseObject(session.lineParser, line)) return answerMessage(session, line, *message);
    if (session.protocolVersion != kBatchVersion) return std::nullopt;
    // The items are found first: answering each one reuses the parsers.
    auto items = json::arrayItems(session.lineParser, session.spanParser, line);
    if (!items) return std::nullopt;
    return answerBatch(session, *items);
}

void runMcpServer(platform::Arguments args) {
    SessionState session = startSession(args);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    session.stopFd = watchEndSignals();
    const bool readable = canBeRead(STDIN_FILENO);

    std::string pending;    // bytes read but not yet answered
    size_t searched = 0;    // how far `pending` holds no line feed
    auto answer = [&session](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A failed write (standard output closed) loses that answer only. A call cut short
        // by an ending signal is not answered: nobody waits for it any more.
        if (auto text = answerLine(session, line); text && !endSignals.arrived) writeAnswer(*text, session.stopFd);
    };
    while (readable && inputOrEnd(session.stopFd)) {
        size_t used = pending.size();
        pending.resize(used + kReadChunk);
        ssize_t n = read(STDIN_FILENO, pending.data() + used, kReadChunk);
        pending.resize(used + (n > 0 ? static_cast<size_t>(n) : 0));
        // (standard input set not to block may still have nothing after the poll)
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        size_t start = 0;
        for (size_t newline; !endSignals.arrived && (newline = pending.find('\n', searched)) != std::string::npos;
             searched = start) {
            answer(std::string_view(pending).substr(start, newline - start));
            start = newline + 1;
        }
        pending.erase(0, start);
        searched = pending.size();
    }
    if (endSignals.arrived) {
        // Told to end: the notice once, and only a short wait for its reply.
        sendSessionEnd(session, {kNoticeWaitAfterSignal, -1});
        trace::writeSessionEndLine("signal");
        std::exit(0);
    }
    // A last line without its line feed still counts.
    answer(pending);
    // A signal during the notice's wait cuts it short; the notice itself has gone out.
    sendSessionEnd(session, {link::kRequestTimeout, session.stopFd});
    trace::writeSessionEndLine("input closed");
    std::exit(0);
}

}  // namespace ostrel::mcp
