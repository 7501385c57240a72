// A test fixture that starts every test from a fresh simulated world, an empty main loop and the
// helper's globals at their start values, and empties the main loop again afterwards.
#pragma once

#include <gtest/gtest.h>

#include "app/state.h"
#include "platform/sim/sim.h"

namespace testsupport {

class FreshHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setWorld(sim::basicWorld());
    sim::resetMainLoop();
    vennick::createGlobals();
  }
  void TearDown() override { sim::resetMainLoop(); }
};

}  // namespace testsupport
