#pragma once
// What the MCP end-to-end tests share: sessions of the built server, the stand-in app on
// a socket of the test's own, its record, and the schema check of answer lines.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {

using Environment = std::map<std::string, std::optional<std::string>>;

// Runs one session of `ostrel-agent --mcp` with these input lines (each gets a line feed).
RunResult runMcpSession(const std::vector<std::string>& lines, Environment env = {},
                        const std::string& program = agentPath());

// The same with standard output handed over set not to block and read only once all the
// input has been written and the session has had time to fill the pipe, as a late reader.
RunResult runMcpSessionReadLate(const std::string& input, Environment env);

// The answer lines of a session's output, each checked to end in a line feed.
std::vector<nlohmann::json> answerLines(const std::string& out);

std::string standInAppPath();

// The stand-in app serving `socket`, answering as `script` says (a JSON object, or none),
// recording every request line; it is stopped by its pid when this goes away. `program`
// is a copy of it elsewhere, such as inside a bundle of the test's own.
struct StandInApp {
    StandInApp(const std::string& socket, const std::string& folder, const nlohmann::json& script = nullptr,
               Environment env = {}, const std::string& program = standInAppPath());
    ~StandInApp();
    StandInApp(const StandInApp&) = delete;
    StandInApp& operator=(const StandInApp&) = delete;
    // The request lines received so far, parsed.
    std::vector<nlohmann::json> record() const;

    std::string recordPath;
    Started process;
};

// Validates each answer line against the protocol's JSON schema with the npm validator;
// the empty text when all are valid, otherwise the validator's report.
std::string schemaProblems(const std::string& answerLines);

}  // namespace ostrel::test
