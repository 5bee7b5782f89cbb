#pragma once
// The stand-in app's interactive mode: a person at the terminal answers the agents.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::app {

// Greets the person and says where the app listens.
void startInteractive(const std::string& socketPath);

// Shows a request in plain words. For one that waits for the person (a permission, a
// question with options, a finished turn waiting for a reply) reads their answer from
// standard input and returns the answer line; otherwise returns nothing. One request
// is shown at a time.
std::optional<std::string> askPerson(std::string_view requestLine);

// The words shown for a status record, and the prompt when it needs an answer.
std::string describeRecord(std::string_view requestLine);

// The answer line for what the person typed about this record, or nothing (an empty
// line or a word that means nothing here).
std::optional<std::string> answerFor(std::string_view requestLine, std::string_view typed);

}  // namespace ostrel::app
