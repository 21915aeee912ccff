// The fixture of the tests that run the installer's core on the fake
// platform: before every test the platform starts afresh, and the cursor
// shape the core saved at start is a PC's (scan lines 6 to 7).

#ifndef TESTS_SUPPORT_FAKE_MACHINE_TEST_H
#define TESTS_SUPPORT_FAKE_MACHINE_TEST_H

#include <gtest/gtest.h>

#include "installer/internal.h"
#include "platform/fake/fake_platform.h"

namespace kit::test {

struct FakeMachineTest : testing::Test {
  fake::Platform& p = fake::platform();

  void SetUp() override {
    fake::reset();
    installer::saved_cursor_start = 6;
    installer::saved_cursor_end = 7;
  }
};

}  // namespace kit::test

#endif  // TESTS_SUPPORT_FAKE_MACHINE_TEST_H
