// The "tls-insecure" argument turns certificate checks off and says so in the log.
#include <gtest/gtest.h>

#include "AgentProcess.h"

TEST(TlsSwitch, OnlyTheFlagTurnsChecksOffAndTheLogSaysSo)
{
    const char* const warning = "tls-insecure";
    AgentProcess plain;
    ASSERT_TRUE(plain.start()) << plain.err();
    ASSERT_TRUE(plain.waitForOutput("Starting the server", 5000));
    EXPECT_EQ(plain.log().find(warning), std::string::npos);

    AgentProcess insecure({"tls-insecure"});
    ASSERT_TRUE(insecure.start()) << insecure.err();
    EXPECT_TRUE(insecure.waitForOutput(warning, 5000)) << insecure.log();
}
