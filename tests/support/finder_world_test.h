// A test fixture for work on a Finder-shaped world: simulated time fast enough that messaging
// timeouts pass in milliseconds, the helper's globals at their start values, and world_ —
// sim::basicWorld() with a private Desktop folder — for the test to build on and install.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/state.h"
#include "platform/sim/sim.h"
#include "tests/support/finder_worlds.h"

namespace finderworlds {

// What a resolution left in the world besides its messages: the elements it selected, the
// system-wide position queries with their timeouts, and every call that went to a process other
// than Finder's (none may).
struct Trace {
  std::vector<int> selectedWrites;
  std::vector<Point> systemWideQueries;
  std::vector<double> systemWideQueryTimeouts;
  std::vector<std::string> outsideFinder;
  bool operator==(const Trace&) const = default;
};

// The calls of the world's record that went to a process other than Finder's, each as a line
// that says what it was.
inline std::vector<std::string> callsOutsideFinder(const sim::World& w) {
  std::vector<std::string> outside;
  for (const sim::AXAccess& access : w.axAccesses) {
    if (access.pid != kFinderPid) {
      outside.push_back((access.write ? "write " : "read ") + access.attributes + " of pid " +
                        std::to_string(access.pid));
    }
  }
  for (const sim::ApplicationQuery& query : w.applicationQueries) {
    if (query.pid != kFinderPid) {
      outside.push_back("position query of pid " + std::to_string(query.pid));
    }
  }
  return outside;
}

inline std::vector<std::string> callsOutsideFinder() {
  return sim::readWorld([](sim::World& w) { return callsOutsideFinder(w); });
}

inline Trace traceOfResolution() {
  return sim::readWorld([](sim::World& w) {
    return Trace{w.selectedWrites, w.systemWideQueries, w.systemWideQueryTimeouts,
                 callsOutsideFinder(w)};
  });
}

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

  // Installs world_ and resolves at the point twice: once with Finder answering every attribute
  // on its own (it does not implement the multiple read), then as it does, several attributes of
  // one element in one round trip. Both must end alike: the same messages (the same backdrop file
  // too), the same selection and the same queries; neither may ask anything of another
  // application. The second run's world stays for the test to read.
  Outcome resolve(Point p) {
    const int64_t shot = vennick::shotCounter;
    sim::World single = world_;
    single.axMultipleNotImplemented = true;
    sim::setWorld(single);
    const Outcome one = resolveAt(p);
    const Trace oneTrace = traceOfResolution();

    vennick::shotCounter = shot;
    sim::setWorld(world_);
    const Outcome batched = resolveAt(p);
    const Trace batchedTrace = traceOfResolution();
    EXPECT_EQ(nlohmann::json(one.messages), nlohmann::json(batched.messages))
        << "single reads and multiple reads end differently";
    EXPECT_EQ(oneTrace.selectedWrites, batchedTrace.selectedWrites)
        << "single reads and multiple reads select differently";
    EXPECT_TRUE(oneTrace == batchedTrace)
        << "single reads and multiple reads leave different traces";
    EXPECT_EQ(oneTrace.outsideFinder, std::vector<std::string>{}) << "single reads";
    EXPECT_EQ(batchedTrace.outsideFinder, std::vector<std::string>{}) << "multiple reads";
    return batched;
  }

  void set(int node, const std::string& name, sim::AXAttribute value) {
    world_.nodes[node].attributes[name] = std::move(value);
  }

  TempFolder folder_;
  TempFolder desktop_;
  sim::World world_;
};

}  // namespace finderworlds
