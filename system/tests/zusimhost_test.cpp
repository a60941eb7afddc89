// The driver client in programs of a simhost daemon that runs the bus driver on the default bed.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <string>
#include <vector>

#include "simhost/testing/daemon.h"

namespace {

// Two client programs each receive one notification of a buffer-size change (SET_BUFFER_SIZE
// raises 0x4 without a connection manager).
TEST(ZuSimhost, TwoClientsEachGetOneBufferSizeNotification)
{
    simhost::testing::Daemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    {
        simhost::testing::Child add = daemon.client({"bus-add"});
        EXPECT_EQ(add.readLine(), "error 0");
        ASSERT_EQ(add.wait(), 0);
    }
    auto client = [&](const std::vector<std::string>& args) {
        return simhost::testing::Child::spawn(ZUTESTCLIENT_EXE, args, daemon.clientEnvironment(), daemon.log);
    };
    simhost::testing::Child first = client({"notify", "500"});
    simhost::testing::Child second = client({"notify", "500"});
    ASSERT_EQ(first.readLine(), "ready") << daemon.logText();
    ASSERT_EQ(second.readLine(), "ready") << daemon.logText();
    simhost::testing::Child setter = client({"buffer", "1024"});
    EXPECT_EQ(setter.readLine(), "result 0 accepted 1024");
    EXPECT_EQ(setter.wait(), 0);
    for (simhost::testing::Child* c : {&first, &second}) {
        EXPECT_EQ(c->readLine(), "flags 4 ids 0");
        EXPECT_EQ(c->readLine(), "calls 1");
        EXPECT_EQ(c->wait(), 0);
    }
    if (HasFailure()) ADD_FAILURE() << daemon.logText();
}

}  // namespace
