#pragma once
// What the MCP session's requests mean: one JSON-RPC message per line each way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "agent/link/app_socket.h"
#include "agent/mcp/jsonrpc.h"
#include "agent/mcp/relay.h"
#include "platform/args.h"

namespace ostrel::mcp {

// Everything one session keeps, from its start to the end of its input.
struct SessionState {
    std::string connectionId;  // upper-case UUID, one for the whole session
    int32_t agentPid = 0;
    std::string chatId;                     // CLAUDE_CODE_HOST_SESSION_ID, "" when unset
    std::string clientName;                 // from the latest initialize; "" before one
    std::string protocolVersion;            // answered to the latest initialize; "" before one
    std::string programPath;                // argv[0], for when the executable cannot be asked for
    int stopFd = -1;                        // readable once an ending signal has come (-1: none set up)
    simdjson::dom::parser lineParser;       // request lines; their ids live here until answered
    AnswerReaders appReaders;               // the app's answers
    link::ReadBuffer appAnswer;             // the latest; its memory kept from call to call
    simdjson::ondemand::parser spanParser;  // finds the bytes of values passed on as they came
};

// The state a session starts with: a fresh connection id, the agent pid and the chat id.
SessionState startSession(platform::Arguments args);

// The answer to one input line (its line ending already removed), with its line feed;
// nothing for a notification, an empty line or a line that is not a JSON object. A batch
// (an array) is answered only in a session of protocol version 2025-03-26, the one
// version we offer that has them: with an array of its answers.
std::optional<std::string> answerLine(SessionState& session, std::string_view line);
// The same in pieces, a tool's result left where it was read (valid until the next call).
std::optional<Answer> answerPieces(SessionState& session, std::string_view line);

}  // namespace ostrel::mcp
