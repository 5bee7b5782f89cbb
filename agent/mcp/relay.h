#pragma once
// The app's answers as the MCP server takes them: a request over a fresh connection, and
// the check that the answer is one JSON object, which makes the bytes to pass on.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <simdjson.h>

#include "agent/json/lookup.h"
#include "agent/link/app_socket.h"
#include "agent/link/read_buffer.h"

namespace ostrel::mcp {

// The parsers that read the app's answers to tool calls, kept with their memory.
struct AnswerReaders {
    simdjson::ondemand::parser checker;  // whether an answer is one object as it stands
    simdjson::dom::parser tree;          // the rest, and the app's other answers
};

// One request, one answer over a fresh connection: the answer object (valid until the
// parser's next parse), or nothing. Sending and the answer wait are each bounded by the
// wait's seconds; once a stop has come, nothing more is sent and no answer waited for.
std::optional<json::Object> sendAppRequest(const nlohmann::json& request, simdjson::dom::parser& parser,
                                           const link::RequestWait& wait = {});

// The same for a request given as its compact text (the line feed is added here), the
// answer read into `answer`, whose memory is kept from call to call: once the answer is
// known to be one JSON object, its bytes as they can stand inside a line of ours
// (json::outputText), made in the buffer; nothing otherwise.
std::optional<std::string_view> sendAppRequestText(std::string_view request, AnswerReaders& readers,
                                                   link::ReadBuffer& answer, const link::RequestWait& wait = {});

// An answer line read into `line`: its bytes to pass on when it is one JSON object (lone
// surrogate escapes mended, no byte-order mark, slashes unescaped), made in the buffer;
// or nothing.
std::optional<std::string_view> answerObjectText(AnswerReaders& readers, link::ReadBuffer& line);

}  // namespace ostrel::mcp
