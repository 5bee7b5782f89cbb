#include "agent/mcp/session.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/uuid.h"

namespace ostrel::mcp {
namespace {


TEST(ConnectionId, UpperCaseVersionFourUuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = newConnectionId();
        EXPECT_TRUE(test::isUpperCaseUuid4(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// Ids are written back as the JSON they were, whatever their type.
TEST(AnswerLine, EchoesIdsAndKeepsOneLine) {
    SessionState session;
    for (std::string id : {"1", "-7", "\"abc\"", "null", "1.5", "\"a/b\\n\""}) {
        auto line = answerLine(session, R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
        ASSERT_TRUE(line) << id;
        EXPECT_EQ(nlohmann::json::parse(*line), nlohmann::json::parse(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"));
        EXPECT_EQ(line->find('\n'), line->size() - 1);
    }
}

}  // namespace
}  // namespace ostrel::mcp
