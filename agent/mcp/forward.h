#pragma once
// Tool calls go to the Ostrel app, one request each; its reply is the call's result.

#include <string>
#include <string_view>

#include "agent/json/lookup.h"
#include "agent/link/app_socket.h"
#include "agent/mcp/session.h"

namespace ostrel::mcp {

inline constexpr std::string_view kAppToolPrefix = "ostrel_";
inline constexpr std::string_view kAppAbsentText =
    "Ostrel isn't running on this Mac, so its tools can't be used right now.";

// The name the app shows for the calling agent, from the words its client name (from
// initialize) holds.
std::string displayNameForClientName(std::string_view clientName);

// The call's `arguments` as the bytes to send on, from the request line that `params`
// was parsed from: its own bytes (every number with its digits), lone surrogate escapes
// mended; "{}" when it is missing or not an object.
std::string argumentsText(SessionState& session, json::Object params, std::string_view requestLine);

// Seconds the app has to answer a tools/call: the usual time-out, but for ostrel_connect
// the wait it was asked for (60 s unless given, at most 180 s) and a margin.
double answerSeconds(json::Object params);

// The request for one tools/call as compact JSON text, from its params and the text of its
// arguments.
std::string toolCallRequest(const SessionState& session, json::Object params, std::string_view arguments);

// The result of a tools/call as compact JSON text: the app's reply as its own bytes, after
// one retry once the app has been started, or the fallback result. The reply stays in the
// session's answer buffer until the next call.
std::string_view callTool(SessionState& session, json::Object params, std::string_view requestLine);

// Tells the app the session is over; whatever comes back is dropped. It is waited for
// `seconds` at most (and not past a stop once the session has been told to end).
void sendSessionEnd(SessionState& session, const link::RequestWait& wait = {});

}  // namespace ostrel::mcp
