// The simulated running applications: handles to the world's App entries by process id and start
// time, whose terminated state is read live, as the platform's application objects follow their
// process; the workspace's launch and termination notices, delivered on the main loop; and the
// kernel's record of when each process started, which tells a recycled process id from its
// earlier owner.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/sim/main_loop.h"
#include "platform/sim/object.h"
#include "platform/sim/sim.h"

namespace platform {

// One process: an id and when it started, so that a handle never follows a later process that was
// given the same id.
struct NSRunningApplicationObject : sim::Object {
  NSRunningApplicationObject(int32_t pid, int64_t started) : pid(pid), started(started) {}
  const int32_t pid;
  const int64_t started;
};

}  // namespace platform

namespace sim {
namespace {

using Block =
    std::function<void(platform::ApplicationNotice, const platform::NSRunningApplication&)>;

int64_t startOf(const App& app) {
  return app.started != 0 ? app.started : kWorldStarted;
}

platform::NSRunningApplication makeApplication(int32_t pid, int64_t started) {
  return platform::NSRunningApplication::adopt(
      create<platform::NSRunningApplicationObject>(pid, started));
}

// The entry of the process a handle stands for, or nullptr.
const App* entryOf(const World& w, const platform::NSRunningApplicationObject& process) {
  for (const App& app : w.apps) {
    if (app.pid == process.pid && startOf(app) == process.started) return &app;
  }
  return nullptr;
}

// The workspace's observers: the process keeps them for its life, as the notification centre
// does.
struct Observers {
  std::mutex mutex;
  std::vector<std::shared_ptr<const Block>> blocks;
};

Observers& observers() {
  static Observers* instance = new Observers;
  return *instance;
}

// Tells every observer, on the main loop, of the process's launch or end.
void notify(platform::ApplicationNotice notice, int32_t pid, int64_t started) {
  std::vector<std::shared_ptr<const Block>> blocks;
  {
    std::lock_guard lock(observers().mutex);
    blocks = observers().blocks;
  }
  for (const auto& block : blocks) {
    postToMainLoop([block, notice, application = makeApplication(pid, started)] {
      (*block)(notice, application);
    });
  }
}

// A look-up goes to LaunchServices, which takes its time.
void askLaunchServices() {
  const double delay = readWorld([](World& w) { return w.launchServicesDelay; });
  if (delay > 0) sleepSimulated(delay);
}

}  // namespace

int64_t launchApplication(App app) {
  int64_t started = 0;
  withWorld([&](World& w) {
    if (app.started == 0) {
      int64_t latest = kWorldStarted;
      for (const App& other : w.apps) latest = std::max(latest, startOf(other));
      app.started = latest + 1;
    }
    started = app.started;
    w.apps.push_back(app);
  });
  notify(platform::ApplicationNotice::didLaunch, app.pid, started);
  return started;
}

bool terminateApplication(int32_t pid) {
  std::optional<int64_t> started;
  withWorld([&](World& w) {
    for (App& app : w.apps) {
      if (app.pid == pid && !app.terminated) {
        app.terminated = true;
        started = startOf(app);
        return;
      }
    }
  });
  if (!started) return false;
  notify(platform::ApplicationNotice::didTerminate, pid, *started);
  return true;
}

bool relaunchApplication(int32_t pid, int32_t newPid) {
  std::optional<int64_t> ended;
  int64_t started = 0;
  withWorld([&](World& w) {
    // The running process with the id; else the last that had it.
    auto app = w.apps.end();
    for (auto it = w.apps.begin(); it != w.apps.end(); ++it) {
      if (it->pid != pid) continue;
      app = it;
      if (!it->terminated) break;
    }
    if (app == w.apps.end()) return;
    int64_t latest = kWorldStarted;
    for (const App& other : w.apps) latest = std::max(latest, startOf(other));
    ended = startOf(*app);
    if (app->terminated) ended.reset();  // its end was told already
    // The old process is gone: it leaves the list, and the new one takes its place, with its
    // windows and its elements.
    app->pid = newPid;
    app->terminated = false;
    app->started = started = latest + 1;
    for (auto& window : w.windows)
      if (window.ownerPid == pid) window.ownerPid = newPid;
    for (auto& [id, node] : w.nodes)
      if (node.pid == pid) node.pid = newPid;
  });
  if (started == 0) return false;
  if (ended) notify(platform::ApplicationNotice::didTerminate, pid, *ended);
  notify(platform::ApplicationNotice::didLaunch, newPid, started);
  return true;
}

bool mainLoopCaughtUp(double realSeconds) {
  struct Marker {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
  };
  auto marker = std::make_shared<Marker>();
  postToMainLoop([marker] {
    {
      std::lock_guard lock(marker->mutex);
      marker->done = true;
    }
    marker->ran.notify_all();
  });
  std::unique_lock lock(marker->mutex);
  return marker->ran.wait_for(lock, std::chrono::duration<double>(realSeconds),
                              [&] { return marker->done; });
}

}  // namespace sim

namespace platform {

NSRunningApplication runningApplicationWithProcessIdentifier(int32_t pid) {
  sim::askLaunchServices();
  // The running process with the id; else the last that had it, which has terminated.
  const std::optional<int64_t> started =
      sim::readWorld([&](sim::World& w) -> std::optional<int64_t> {
        std::optional<int64_t> found;
        for (const sim::App& app : w.apps) {
          if (app.pid != pid) continue;
          found = sim::startOf(app);
          if (!app.terminated) break;
        }
        return found;
      });
  return started ? sim::makeApplication(pid, *started) : NSRunningApplication();
}

std::vector<NSRunningApplication> runningApplicationsWithBundleIdentifier(
    std::string_view bundleIdentifier) {
  sim::askLaunchServices();
  const std::vector<std::pair<int32_t, int64_t>> processes = sim::readWorld([&](sim::World& w) {
    std::vector<std::pair<int32_t, int64_t>> found;
    for (const sim::App& app : w.apps) {
      if (!app.terminated && app.bundleId == bundleIdentifier)
        found.emplace_back(app.pid, sim::startOf(app));
    }
    return found;
  });
  std::vector<NSRunningApplication> applications;
  applications.reserve(processes.size());
  for (const auto& [pid, started] : processes)
    applications.push_back(sim::makeApplication(pid, started));
  return applications;
}

// An application whose entry was removed from the world, or whose id a later process took, has
// ended as well.
bool isTerminated(const NSRunningApplication& application) {
  if (!application) return true;
  return sim::readWorld([&](sim::World& w) {
    const sim::App* app = sim::entryOf(w, *application.get());
    return !app || app->terminated;
  });
}

int32_t processIdentifier(const NSRunningApplication& application) {
  return application ? application.get()->pid : -1;
}

std::optional<std::string> bundleIdentifier(const NSRunningApplication& application) {
  if (!application) return std::nullopt;
  return sim::readWorld([&](sim::World& w) -> std::optional<std::string> {
    const sim::App* app = sim::entryOf(w, *application.get());
    if (app && !app->bundleId.empty()) return app->bundleId;
    return std::nullopt;
  });
}

void NSWorkspaceObserveApplications(
    std::function<void(ApplicationNotice, const NSRunningApplication&)> block) {
  sim::requireMainThread("NSWorkspaceObserveApplications");
  if (!block) return;
  std::lock_guard lock(sim::observers().mutex);
  sim::observers().blocks.push_back(std::make_shared<const sim::Block>(std::move(block)));
}

std::optional<int64_t> procPidInfoStartTime(int32_t pid) {
  return sim::readWorld([&](sim::World& w) -> std::optional<int64_t> {
    for (const sim::App& app : w.apps) {
      if (app.pid == pid && !app.terminated) return sim::startOf(app);
    }
    return std::nullopt;
  });
}

}  // namespace platform
