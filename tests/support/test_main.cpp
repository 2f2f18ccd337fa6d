// The main of every test program. Before anything else runs it creates the environment
// variables that tests change (tests/support/environment.h), which is safe only while the
// process has one thread: a program that already has more says so and fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/environment.h"

int main(int argc, char** argv) {
    std::string error;
    if (!link_test::createTestVariables(error)) {
        std::fprintf(stderr, "test main: %s; nothing may start a thread before main\n",
                     error.c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
