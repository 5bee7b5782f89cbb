#include "agent/mcp/session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostrel::mcp {
namespace {

// Ids are written back as the JSON they were, whatever their type.
TEST(AnswerLine, EchoesIdsAndKeepsOneLine) {
    SessionState session;
    for (std::string id : {"1", "-7", "\"abc\"", "null", "1.5", "\"a/b\\n\""}) {
        auto line = answerLine(session, R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
        ASSERT_TRUE(line) << id;
        EXPECT_EQ(nlohmann::json::parse(*line),
                  nlohmann::json::parse(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"));
        EXPECT_EQ(line->find('\n'), line->size() - 1);
    }
}

}  // namespace
}  // namespace ostrel::mcp
