#pragma once
// The answer script of the stand-in app: what to do with each request, by its `tool`,
// then its `kind`, then a default.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::app {

struct Action {
    bool hasAnswer = false;
    std::string answer;           // the bytes to write, line feed included
    double delay = 0;             // seconds before answering or closing
    int fragments = 1;            // the answer is written in this many pieces
    double fragmentPause = 0.05;  // seconds between pieces
    std::string then;             // more bytes written after the answer
    double hold = 0;              // seconds the connection stays open after answering
    bool silent = false;          // never answer; wait until the peer closes
    bool ask = false;             // ask the person (interactive mode)
};

// Loads a script file; false, with the reason in `error`, when it cannot be read or is not valid.
bool loadScript(const std::string& path, std::string* error);

// The action for one request line; the script's, else the built-in one: an MCP tool
// result for "drive" and "app", an object for "ping", and otherwise (a status record)
// a prompt close, or a question to the person in interactive mode.
Action chooseAction(std::string_view requestLine, bool interactive);

// The text of `{{key}}` markers replaced by the request's top-level values of those keys
// (strings JSON-escaped, without their quotes; other values as JSON).
std::string fillIn(std::string_view text, std::string_view requestLine);

}  // namespace ostrel::app
