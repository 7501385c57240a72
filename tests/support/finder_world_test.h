// A test fixture for work on a Finder-shaped world: simulated time fast enough that messaging
// timeouts pass in milliseconds, the helper's globals at their start values, and world_ —
// sim::basicWorld() with a private Desktop folder — for the test to build on and install.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/state.h"
#include "platform/sim/sim.h"
#include "tests/support/finder_worlds.h"

namespace finderworlds {

class FinderWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setTimeScale(0.001);
    sim::setWorld(sim::basicWorld());
    vennick::createGlobals();
    world_ = sim::basicWorld();
    world_.desktopFolder = desktop_.path();
  }
  void TearDown() override { sim::setTimeScale(1.0); }

  void set(int node, const std::string& name, sim::AXAttribute value) {
    world_.nodes[node].attributes[name] = std::move(value);
  }

  TempFolder folder_;
  TempFolder desktop_;
  sim::World world_;
};

}  // namespace finderworlds
