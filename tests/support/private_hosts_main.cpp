// The main of the tests whose names must resolve alike on every machine and never leave it:
// before any thread starts, the process enters a mount namespace where only localhost
// resolves (to 127.0.0.1), and any other name is "no such host" without a resolver being
// asked. Where the kernel allows no such namespace, the tests run with the machine's resolver
// (they hold with either), and one line says so.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/namespaces.h"

int main(int argc, char** argv) {
  if (std::string error = testsupport::enterPrivateHosts("127.0.0.1 localhost\n"); !error.empty())
    std::fprintf(stderr, "names resolve through the machine's resolver: %s\n", error.c_str());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
