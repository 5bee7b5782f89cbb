#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ostrel::platform {

TEST(ProcessEntry, ReadsOwnNameAndParent) {
    auto self = processEntry(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parentPid, getppid());
    EXPECT_EQ(self->shortName, std::string("platform_unit_tests").substr(0, 15));
}

TEST(ProcessEntry, MissingProcessGivesNothing) {
    EXPECT_FALSE(processEntry(0));
    EXPECT_FALSE(processEntry(-5));
    EXPECT_FALSE(processEntry(999999999));
}

}  // namespace ostrel::platform
