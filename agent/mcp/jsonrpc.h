#pragma once
// JSON-RPC 2.0 framing of our answers: one line each, the id as the bytes it came as.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mcp {

inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidRequest = -32600;

// One answer line as the pieces written in order: its own text, then, for a result passed
// through from the app, the app's bytes where they were read (neither parsed into a tree
// nor copied) and the line's end.
struct Answer {
    std::string head;
    std::string_view body;
    std::string_view tail;
};

// The pieces as one line.
std::string joined(const Answer& answer);

// The result shape and its line feed, from the compact texts of the id and the result: the
// result stays where it is, so it must outlive the answer's writing.
Answer resultAround(std::string_view idText, std::string_view resultText);
// The same in one buffer (the catalogue, a ping): one copy.
std::string resultLine(std::string_view idText, std::string_view resultText);

// The error shape and its line feed; nothing when the message cannot be written as JSON.
std::optional<std::string> errorLine(std::string_view idText, int code, const std::string& message);

}  // namespace ostrel::mcp
