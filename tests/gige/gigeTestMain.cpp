// The tests' main: the private network namespace comes first, before gtest
// or anything else starts a thread.
#include "gigeTestSupport.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests))
        gigetest::enterPrivateNetwork();
    return RUN_ALL_TESTS();
}
