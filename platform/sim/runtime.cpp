// The simulated application services: the main thread's loop (posted tasks, repeating timers and
// event-tap deliveries, one at a time), serial work queues with a thread each, counting
// semaphores with timed waits, detached threads (with the platform's 512 KiB stacks), threads
// that run a run loop of their own, the activation policy and the process's activities. A task
// that throws ends at its own boundary, as the helper's blocks do on the platform. Every interval
// and wait is multiplied by sim::timeScale().
#include <pthread.h>
#include <unistd.h>
#ifndef __APPLE__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "platform/sim/main_loop.h"
#include "platform/sim/object.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"

namespace platform {

struct NSTimerObject : sim::Object {
  std::function<void(NSTimerObject*)> block;
  double interval = 0;  // seconds of simulated time
  std::chrono::steady_clock::time_point due;
  bool valid = true;  // guarded by the main loop's mutex
};

}  // namespace platform

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

Clock::duration scaled(double seconds) {
  const double real = std::max(0.0, seconds * timeScale());
  // Far beyond any test: treat as forever without overflowing the clock.
  if (!std::isfinite(real) || real > 1e9) return std::chrono::hours(24 * 365 * 100);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(real));
}

// The main loop's state. Allocated once and never destroyed, so detached threads may still post
// while the process ends.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<platform::Task> tasks;
  std::vector<platform::NSTimer> timers;  // the loop keeps its timers alive, as a run loop does
  bool hasMainOverride = false;
  std::thread::id mainOverride;
};

MainLoop& loop() {
  static MainLoop* instance = new MainLoop;
  return *instance;
}

// Takes the next unit of work: a queued task first (unless `timersOnly`), then the earliest timer
// due by `dueBy`. Called with the loop's mutex held; returns an empty task when nothing is ready.
platform::Task nextWork(MainLoop& l, Clock::time_point now, Clock::time_point dueBy,
                        bool timersOnly = false) {
  if (!timersOnly && !l.tasks.empty()) {
    platform::Task task = std::move(l.tasks.front());
    l.tasks.pop_front();
    return task;
  }
  platform::NSTimerObject* earliest = nullptr;
  for (const platform::NSTimer& timer : l.timers) {
    if (timer.get()->due <= dueBy && (!earliest || timer.get()->due < earliest->due)) {
      earliest = timer.get();
    }
  }
  if (!earliest) return {};
  // The next firing keeps the timer's rhythm; late firings are not made up.
  earliest->due += scaled(earliest->interval);
  if (earliest->due <= now) earliest->due = now + scaled(earliest->interval);
  platform::NSTimer held = platform::NSTimer::retain(earliest);
  return [held] {
    bool valid;  // (the loop runs this guarded)
    {
      std::lock_guard lock(loop().mutex);
      valid = held.get()->valid;
    }
    if (valid) held.get()->block(held.get());
  };
}

std::optional<Clock::time_point> earliestDue(MainLoop& l) {
  std::optional<Clock::time_point> due;
  for (const platform::NSTimer& timer : l.timers) {
    if (!due || timer.get()->due < *due) due = timer.get()->due;
  }
  return due;
}

// Runs ready work until `deadline` (or, without one, forever). With `untilIdle` it returns as
// soon as nothing is ready.
void runLoop(std::optional<Clock::time_point> deadline, bool untilIdle) {
  MainLoop& l = loop();
  std::unique_lock lock(l.mutex);
  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool late = deadline && now >= *deadline && !untilIdle;
    // Past the deadline, timers that fell due before it still fire: a loaded machine that wakes
    // the loop late must not skip them.
    platform::Task work =
        late ? nextWork(l, now, *deadline, /*timersOnly=*/true) : nextWork(l, now, now);
    if (late && !work) return;
    if (work) {
      lock.unlock();
      runGuarded(work);
      work = nullptr;  // destroy captures outside the lock
      lock.lock();
      continue;
    }
    if (untilIdle) return;
    std::optional<Clock::time_point> wakeAt = earliestDue(l);
    if (deadline && (!wakeAt || *deadline < *wakeAt)) wakeAt = deadline;
    if (wakeAt) {
      l.wake.wait_until(lock, *wakeAt);
    } else {
      l.wake.wait(lock);
    }
  }
}

// ---- Serial queues ---------------------------------------------------------------------------

// Tasks queued or running on any serial queue, for drainQueues.
struct QueueCount {
  std::mutex mutex;
  std::condition_variable idle;
  long pending = 0;
};

QueueCount& queueCount() {
  static QueueCount* instance = new QueueCount;
  return *instance;
}

struct QueueState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<platform::Task> tasks;
  bool released = false;
};

// The stack the platform gives secondary threads. Sanitizers enlarge every frame several times
// over, so their builds get four times as much; everywhere else a deep recursion that fits
// Linux's 8 MiB but not a Mac's 512 KiB fails here as it would there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kSanitizerFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kSanitizerFactor = 4;
#else
constexpr size_t kSanitizerFactor = 1;
#endif
#else
constexpr size_t kSanitizerFactor = 1;
#endif
constexpr size_t kSecondaryStack = 512 * 1024 * kSanitizerFactor;

void* runTask(void* raw) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(raw));
  runGuarded(*task);
  return nullptr;
}

// The run loop of the calling thread when it runs one of its own.
thread_local platform::CFRunLoopObject* threadLoop = nullptr;

}  // namespace

void runGuarded(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    // The task is over; what ran it goes on, as the platform's blocks do in the helper.
  }
}

size_t secondaryThreadStackSize() {
  return kSecondaryStack;
}

void startThread(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kSecondaryStack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int failed = pthread_create(&thread, &attributes, runTask, owned);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    delete owned;
    std::abort();  // as std::thread would throw: the process cannot go on without its threads
  }
}

void postToMainLoop(platform::Task task) {
  MainLoop& l = loop();
  {
    std::lock_guard lock(l.mutex);
    l.tasks.push_back(std::move(task));
  }
  l.wake.notify_all();
}

void becomeMainThread() {
  std::lock_guard lock(loop().mutex);
  loop().hasMainOverride = true;
  loop().mainOverride = std::this_thread::get_id();
}

bool isMainThread() {
  {
    std::lock_guard lock(loop().mutex);
    if (loop().hasMainOverride) return loop().mainOverride == std::this_thread::get_id();
  }
  // Until some thread takes the role, the process's initial thread is the main thread.
#ifdef __APPLE__
  return ::pthread_main_np() != 0;
#else
  return ::syscall(SYS_gettid) == ::getpid();
#endif
}

void requireMainThread(const char* operation) {
  if (isMainThread()) return;
  std::fprintf(stderr, "vennick simulator: %s called off the main thread\n", operation);
  std::abort();
}

void runMainFor(double seconds) {
  runLoop(Clock::now() + scaled(seconds), false);
}

void runMainUntilIdle() {
  runLoop(std::nullopt, true);
}

size_t liveTimers() {
  std::lock_guard lock(loop().mutex);
  return loop().timers.size();
}

std::vector<double> timerIntervals() {
  std::lock_guard lock(loop().mutex);
  std::vector<double> intervals;
  for (const platform::NSTimer& timer : loop().timers) intervals.push_back(timer.get()->interval);
  std::sort(intervals.begin(), intervals.end());
  return intervals;
}

void resetMainLoop() {
  std::vector<platform::NSTimer> timers;
  std::deque<platform::Task> tasks;
  {
    std::lock_guard lock(loop().mutex);
    for (platform::NSTimer& timer : loop().timers) timer.get()->valid = false;
    timers.swap(loop().timers);
    tasks.swap(loop().tasks);
  }
  resetEventTaps();
}

void drainQueues() {
  QueueCount& count = queueCount();
  std::unique_lock lock(count.mutex);
  count.idle.wait(lock, [&] { return count.pending == 0; });
}

}  // namespace sim

namespace platform {

struct DispatchQueueObject : sim::Object {
  std::string label;
  std::shared_ptr<sim::QueueState> state = std::make_shared<sim::QueueState>();
  ~DispatchQueueObject() override {
    // The queue's thread finishes what was posted, then ends (a queue with pending work outlives
    // its last handle, as a dispatch queue does).
    {
      std::lock_guard lock(state->mutex);
      state->released = true;
    }
    state->wake.notify_all();
  }
};

struct DispatchSemaphoreObject : sim::Object {
  std::mutex mutex;
  std::condition_variable signalled;
  long value = 0;
};

void NSApplicationSetActivationPolicy(int policy) {
  sim::requireMainThread("NSApplicationSetActivationPolicy");
  sim::withWorld([&](sim::World& world) { world.activationPolicy = policy; });
}

void NSApplicationRun() {
  sim::becomeMainThread();
  sim::runLoop(std::nullopt, false);
  std::abort();  // the loop never ends
}

void dispatchAsyncMain(Task task) {
  sim::postToMainLoop(std::move(task));
}

NSTimer NSTimerScheduledRepeating(double intervalSeconds,
                                  std::function<void(NSTimerObject*)> block) {
  NSTimer timer = NSTimer::adopt(sim::create<NSTimerObject>());
  timer.get()->block = std::move(block);
  timer.get()->interval = intervalSeconds;
  {
    std::lock_guard lock(sim::loop().mutex);
    timer.get()->due = sim::Clock::now() + sim::scaled(intervalSeconds);
    sim::loop().timers.push_back(timer);
  }
  sim::loop().wake.notify_all();
  return timer;
}

void NSTimerInvalidate(NSTimerObject* timer) {
  NSTimer removed;
  {
    std::lock_guard lock(sim::loop().mutex);
    timer->valid = false;
    auto& timers = sim::loop().timers;
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->get() == timer) {
        removed = std::move(*it);
        timers.erase(it);
        break;
      }
    }
  }
  // `removed` releases the loop's reference here, outside the lock.
}

DispatchQueue dispatchQueueCreateSerial(const std::string& label) {
  DispatchQueue queue = DispatchQueue::adopt(sim::create<DispatchQueueObject>());
  queue.get()->label = label;
  sim::startThread([state = queue.get()->state] {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(state->mutex);
        state->wake.wait(lock, [&] { return !state->tasks.empty() || state->released; });
        if (state->tasks.empty()) return;
        task = std::move(state->tasks.front());
        state->tasks.pop_front();
      }
      sim::runGuarded(task);
      task = nullptr;
      sim::QueueCount& count = sim::queueCount();
      std::lock_guard lock(count.mutex);
      if (--count.pending == 0) count.idle.notify_all();
    }
  });
  return queue;
}

void dispatchAsync(const DispatchQueue& queue, Task task) {
  {
    std::lock_guard lock(sim::queueCount().mutex);
    ++sim::queueCount().pending;
  }
  sim::QueueState& state = *queue.get()->state;
  {
    std::lock_guard lock(state.mutex);
    state.tasks.push_back(std::move(task));
  }
  state.wake.notify_all();
}

DispatchSemaphore dispatchSemaphoreCreate(long value) {
  DispatchSemaphore semaphore = DispatchSemaphore::adopt(sim::create<DispatchSemaphoreObject>());
  semaphore.get()->value = value;
  return semaphore;
}

void dispatchSemaphoreSignal(const DispatchSemaphore& semaphore) {
  DispatchSemaphoreObject& s = *semaphore.get();
  // Notified under the lock: a waiter that wakes may release the last reference at once, so the
  // semaphore must not be touched after the lock is given up (as a dispatch semaphore allows).
  std::lock_guard lock(s.mutex);
  ++s.value;
  s.signalled.notify_one();
}

bool dispatchSemaphoreWait(const DispatchSemaphore& semaphore, double timeoutSeconds) {
  DispatchSemaphoreObject& s = *semaphore.get();
  std::unique_lock lock(s.mutex);
  const auto deadline = sim::Clock::now() + sim::scaled(timeoutSeconds);
  if (!s.signalled.wait_until(lock, deadline, [&] { return s.value > 0; })) return false;
  --s.value;
  return true;
}

void NSThreadStart(Task task) {
  sim::startThread(std::move(task));
}

CFRunLoopObject* CFRunLoopGetCurrent() {
  if (sim::threadLoop) return sim::threadLoop;
  return sim::isMainThread() ? CFRunLoopGetMain() : nullptr;
}

CFRunLoopObject* NSThreadStartWithRunLoop() {
  // The loop lives as long as the process, as its thread does.
  CFRunLoopObject* loop = sim::create<CFRunLoopObject>();
  sim::startThread([loop] {
    sim::threadLoop = loop;
    for (;;) {
      Task task;
      {
        std::unique_lock lock(loop->mutex);
        loop->wake.wait(lock, [&] { return !loop->tasks.empty(); });
        task = std::move(loop->tasks.front());
        loop->tasks.pop_front();
      }
      sim::runGuarded(task);
    }
  });
  return loop;
}

void CFRunLoopPerformBlock(CFRunLoopObject* loop, Task task) {
  if (!loop || !task) return;
  if (loop == CFRunLoopGetMain()) {
    sim::postToMainLoop(std::move(task));
    return;
  }
  {
    std::lock_guard lock(loop->mutex);
    loop->tasks.push_back(std::move(task));
  }
  loop->wake.notify_all();
}

void NSProcessInfoBeginActivity(uint64_t options, const std::string& reason) {
  sim::withWorld([&](sim::World& world) { world.activities.push_back({options, reason}); });
}

}  // namespace platform
