// What a user waits for after a trigger over Finder: one resolution over a list view (also one
// whose folder is in its full-path title, pointer on a row's icon), an icon view, a Desktop icon
// and a preview pane, with Finder answering at once and with 1 ms and 50 ms per round trip (every
// element takes that long to answer a call). Each reports the Accessibility calls and the round
// trips to Finder it made per resolution; the report alone is measured too, so the resolution's
// own share is the difference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include "app/state.h"
#include "capture/report.h"
#include "platform/sim/sim.h"
#include "resolve/resolver.h"
#include "tests/support/finder_worlds.h"

namespace {

using finderworlds::Item;
using platform::Point;
using platform::Rect;

// Sends fds 1 and 2 to /dev/null while it lives: every resolution writes a message line and
// every report a timing line.
class Silenced {
 public:
  Silenced() {
    out_ = dup(1);
    err_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~Silenced() {
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
  }

 private:
  int out_ = -1, err_ = -1;
};

struct Scenario {
  sim::World world;
  Point pointer;
  Rect item;  // what the report is given, for the report-only figure
};

// Thirty files in the folder, each shown by its name.
std::vector<Item> thirtyFiles(const finderworlds::TempFolder& folder) {
  std::vector<Item> items;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "file " + std::to_string(i) + ".txt";
    folder.file(name);
    items.push_back(Item{name});
  }
  return items;
}

// A list view of 30 files in the window's folder; the pointer on the 20th name.
Scenario listScenario(const finderworlds::TempFolder& folder) {
  Scenario s{sim::basicWorld(), {}, {}};
  const std::vector<Item> items = thirtyFiles(folder);
  const auto view =
      finderworlds::addListView(s.world, Rect{100, 100, 780, 700}, folder.url(), items);
  s.pointer = finderworlds::middle(s.world, view.nameFields[19]);
  s.item = s.world.nodes[view.rows[19]].frame.value();
  return s;
}

// An icon view whose icons carry AXFilename and a title without the extension.
Scenario iconScenario(const finderworlds::TempFolder& folder) {
  Scenario s{sim::basicWorld(), {}, {}};
  std::vector<Item> items;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "photo " + std::to_string(i) + ".jpg";
    folder.file(name);
    items.push_back(Item{"photo " + std::to_string(i), name});
  }
  const auto view =
      finderworlds::addIconView(s.world, Rect{100, 100, 780, 700}, folder.url(), items);
  s.pointer = finderworlds::middle(s.world, view.icons[7]);
  s.item = s.world.nodes[view.icons[7]].frame.value();
  return s;
}

// The icon view as Finder shows it on a default Mac: 20 items, each URL on the item's image, the
// pointer on the 8th image. The selection goes to the collection's AXSelectedChildren, after
// asking what Finder lets be written from the image up.
Scenario finderIconScenario(const finderworlds::TempFolder& folder) {
  Scenario s{sim::basicWorld(), {}, {}};
  std::vector<Item> items;
  for (int i = 0; i < 20; ++i) {
    const std::string path = folder.file("photo " + std::to_string(i) + ".jpg");
    items.push_back(Item{"photo " + std::to_string(i), std::nullopt,
                         sim::AXUrlObject{platform::fileURLWithPath(path)->text}});
  }
  const auto view = finderworlds::addFinderIconView(s.world, Rect{100, 100, 780, 700}, items);
  s.pointer = finderworlds::middle(s.world, view.images[7]);
  s.item = s.world.nodes[view.images[7]].frame.value();
  return s;
}

// A column view with a preview pane showing the selected file; the pointer on the preview.
Scenario previewScenario(const finderworlds::TempFolder& folder) {
  Scenario s{sim::basicWorld(), {}, {}};
  std::vector<Item> items;
  for (int i = 0; i < 20; ++i) {
    const std::string path = folder.file("doc " + std::to_string(i) + ".pdf");
    items.push_back(Item{"doc " + std::to_string(i) + ".pdf", std::nullopt,
                         sim::AXUrlObject{platform::fileURLWithPath(path)->text}});
  }
  const auto view = finderworlds::addColumnView(s.world, Rect{100, 100, 900, 600}, folder.url(),
                                                items, 12, "PreviewPane");
  s.pointer = finderworlds::middle(s.world, view.paneImage);
  s.item = s.world.nodes[view.pane].frame.value();
  return s;
}

// The list view with the pointer on a name that no file has: the whole walk, the folder lookup and
// both passes of find over 30 entries, ending in a miss without a report.
Scenario listMissScenario(const finderworlds::TempFolder& folder) {
  Scenario s = listScenario(folder);
  for (auto& [id, node] : s.world.nodes) {
    auto it = node.attributes.find("AXValue");
    if (it != node.attributes.end() && std::get<std::string>(it->second) == "file 19.txt") {
      it->second = std::string("no such file.txt");
    }
  }
  return s;
}

// The list view as Finder usually shows it: no AXDocument, the folder in a full-path title, and
// the pointer on the 20th row's icon, which shows no name: the title and the row's Name cell are
// read on top of the usual road.
Scenario listTitleIconScenario(const finderworlds::TempFolder& folder) {
  Scenario s{sim::basicWorld(), {}, {}};
  const std::vector<Item> items = thirtyFiles(folder);
  const auto view =
      finderworlds::addListView(s.world, Rect{100, 100, 780, 700}, std::nullopt, items);
  s.world.nodes[view.window.window].attributes["AXTitle"] = folder.path();
  s.pointer = finderworlds::middle(s.world, s.world.nodes[view.nameCells[19]].children.front());
  s.item = s.world.nodes[view.rows[19]].frame.value();
  return s;
}

// A Desktop icon among 10, its name looked up in the Desktop folder.
Scenario desktopScenario(const finderworlds::TempFolder& folder) {
  Scenario s{sim::basicWorld(), {}, {}};
  s.world.desktopFolder = folder.path();
  std::vector<Item> items;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "note " + std::to_string(i) + ".txt";
    folder.file(name);
    items.push_back(Item{name});
  }
  const auto desktop = finderworlds::addDesktop(s.world, items);
  s.pointer = finderworlds::middle(s.world, desktop.icons[3]);
  s.item = s.world.nodes[desktop.icons[3]].frame.value();
  return s;
}

void run(benchmark::State& state,
         const std::function<Scenario(const finderworlds::TempFolder&)>& make, bool reportOnly) {
  const finderworlds::TempFolder folder;
  Scenario s = make(folder);
  const double perRoundTrip = static_cast<double>(state.range(0)) * 1e-6;
  for (auto& [id, node] : s.world.nodes) node.delay = perRoundTrip;
  // The placeholder backdrop: no simulated capture delay in the figures.
  s.world.screenRecording = false;
  sim::setTimeScale(1.0);
  sim::setWorld(sim::basicWorld());
  vennick::createGlobals();
  sim::setWorld(s.world);
  const auto counts = [] {
    return sim::readWorld([](sim::World& w) {
      return std::pair<int64_t, int64_t>{w.axCalls, w.axRoundTrips};
    });
  };
  int64_t calls = 0, roundTrips = 0;
  {
    const Silenced silenced;
    for (auto _ : state) {
      const auto before = counts();
      if (reportOnly) {
        vennick::report("/tmp/x", s.pointer, s.item);
      } else {
        vennick::resolve(s.pointer);
      }
      const auto after = counts();
      calls += after.first - before.first;
      roundTrips += after.second - before.second;
    }
  }
  state.counters["ax_calls"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(roundTrips), benchmark::Counter::kAvgIterations);
}

void BM_ResolveListView(benchmark::State& state) {
  run(state, listScenario, false);
}
void BM_ResolveIconView(benchmark::State& state) {
  run(state, iconScenario, false);
}
void BM_ResolveFinderIconView(benchmark::State& state) {
  run(state, finderIconScenario, false);
}
void BM_ResolvePreviewPane(benchmark::State& state) {
  run(state, previewScenario, false);
}
void BM_ResolveListViewMiss(benchmark::State& state) {
  run(state, listMissScenario, false);
}
void BM_ResolveListViewTitleIcon(benchmark::State& state) {
  run(state, listTitleIconScenario, false);
}
void BM_ResolveDesktopIcon(benchmark::State& state) {
  run(state, desktopScenario, false);
}
void BM_ReportOnly(benchmark::State& state) {
  run(state, listScenario, true);
}

// Argument: microseconds Finder takes to answer each round trip.
BENCHMARK(BM_ResolveListView)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ResolveIconView)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolveFinderIconView)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ResolvePreviewPane)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolveListViewMiss)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ResolveListViewTitleIcon)
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ResolveDesktopIcon)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportOnly)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
