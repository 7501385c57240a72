// The simulated world's storage and lock, the reference counting of simulated objects, and the
// time scale with the clock that follows it.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/ref.h"
#include "platform/runtime.h"
#include "platform/sim/object.h"
#include "platform/sim/scene.h"
#include "platform/sim/sim.h"

namespace platform {

// Every simulated platform type derives from sim::Object as its only base.
void retainObject(const void* object) {
  const_cast<sim::Object*>(static_cast<const sim::Object*>(object))
      ->references.fetch_add(1, std::memory_order_relaxed);
}

void releaseObject(const void* object) {
  auto* o = const_cast<sim::Object*>(static_cast<const sim::Object*>(object));
  if (o->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete o;
}

}  // namespace platform

namespace sim {
namespace {

std::recursive_mutex& worldMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// The world, made on first use: from the scene file the environment names, or the default
// scene. Tests replace it with setWorld before the helper's code asks for anything.
World& theWorld() {
  static World* world = [] {
    auto* w = new World(initialWorld());
    return w;
  }();
  return *world;
}

std::atomic<double> scale{1.0};

// How far simulated time on this thread is ahead of real time: what its simulated sleeps lasted
// beyond the real time they took.
thread_local double simulatedAhead = 0;
// Simulated seconds this thread has spent in sleepSimulated, so the window server can charge a
// tap callback for its waits whatever the machine's load.
thread_local double spentHere = 0;
// Whether this thread's uptime counts its simulated waits alone.
thread_local bool waitsOnly = false;

}  // namespace

double simulatedWaitsOnThisThread() {
  return spentHere;
}

void setWorld(World world) {
  std::lock_guard lock(worldMutex());
  theWorld() = std::move(world);
}

void withWorld(const std::function<void(World&)>& change) {
  std::lock_guard lock(worldMutex());
  change(theWorld());
}

World basicWorld() {
  World w;
  w.displays.push_back(Display{1, Rect{0, 0, 1440, 900}, DisplayMode{1440, 2880}});
  w.mainDisplay = 1;
  w.apps.push_back(App{100, "com.apple.finder", false, 0});
  return w;
}

void clockFromSimulatedWaitsOnly(bool on) {
  waitsOnly = on;
}

void setTimeScale(double factor) {
  scale.store(factor);
}
double timeScale() {
  return scale.load();
}

void sleepSimulated(double seconds) {
  if (seconds <= 0) return;
  const double factor = timeScale();
  simulatedAhead += seconds * (1 - factor);
  spentHere += seconds;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds * factor));
}

}  // namespace sim

namespace platform {

// Real time plus the simulated part of this thread's own sleeps: a thread that waited for a slow
// element sees the element's whole delay pass, whatever the time scale, and its own work at the
// real rate. Other threads' sleeps do not move it.
double NSProcessInfoSystemUptime() {
  if (sim::waitsOnly) return 1000.0 + sim::spentHere;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() + sim::simulatedAhead;
}

}  // namespace platform
