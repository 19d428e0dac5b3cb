#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    // A program that ends before reading all its input must fail its test, not kill the runner.
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
