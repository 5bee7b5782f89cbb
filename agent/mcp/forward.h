#pragma once
// Tool calls go to the Ostrel app, one request each; its reply is the call's result.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/json/lookup.h"
#include "agent/mcp/session.h"

namespace ostrel::mcp {

inline constexpr std::string_view kAppToolPrefix = "ostrel_";
inline constexpr std::string_view kAppAbsentText =
    "Ostrel isn't running on this Mac, so its tools can't be used right now.";

// The name the app shows for the calling agent, from the client name of initialize.
std::string agentDisplayName(std::string_view clientName);

// The app's reply as compact text, written by simdjson's serialiser from the parsed reply.
std::string replyText(json::Object reply);

// The request for one tools/call, from its params.
nlohmann::json toolCallRequest(const SessionState& session, json::Object params);

// The result of a tools/call as compact JSON text: the app's reply unchanged, after one
// retry once the app has been started, or the fallback result.
std::string callTool(SessionState& session, json::Object params);

// Tells the app the session is over; whatever comes back is dropped.
void sendSessionEnd(SessionState& session);

}  // namespace ostrel::mcp
