// The display under a point: half-open containment, list order, the sixteen-display limit, the
// main-display fallback and the pixel scale from the mode's widths.
#include <gtest/gtest.h>

#include "capture/display.h"
#include "platform/sim/sim.h"

namespace {

using platform::Point;
using platform::Rect;

sim::Display display(uint32_t id, Rect bounds, std::optional<sim::DisplayMode> mode) {
  return sim::Display{id, bounds, mode};
}

// Main display 1 at the origin (scale 2); 2 to its left (scale 1); 3 to its right with a mode
// that has fewer pixels than points; 4 below, without a mode and narrower than 1 (a gap to its
// right); 5 mirrors 1 but comes later in the list; 6 far away at a scale of 2560/1440.
sim::World arrangement() {
  sim::World w = sim::basicWorld();
  w.displays = {
      display(1, {0, 0, 1440, 900}, sim::DisplayMode{1440, 2880}),
      display(2, {-1920, 0, 1920, 1080}, sim::DisplayMode{1920, 1920}),
      display(3, {1440, 0, 1280, 1024}, sim::DisplayMode{1280, 1000}),
      display(4, {0, 900, 800, 600}, std::nullopt),
      display(5, {0, 0, 1440, 900}, sim::DisplayMode{1440, 1440}),
      display(6, {5000, 0, 1440, 900}, sim::DisplayMode{1440, 2560}),
      display(7, {7000, 0, 1000, 1000}, sim::DisplayMode{0, 2000}),
  };
  w.mainDisplay = 1;
  return w;
}

TEST(DisplayAt, ChoosesTheDisplayUnderThePoint) {
  sim::setWorld(arrangement());
  static const struct {
    const char* name;
    Point point;
    uint32_t id;
    Rect bounds;
    double scale;
  } cases[] = {
      {"inside the main display", {700, 450}, 1, {0, 0, 1440, 900}, 2.0},
      {"top-left corner belongs to the display", {0, 0}, 1, {0, 0, 1440, 900}, 2.0},
      {"left edge of a display at negative x", {-1920, 10}, 2, {-1920, 0, 1920, 1080}, 1.0},
      {"just inside the right edge", {-0.001, 1079.999}, 2, {-1920, 0, 1920, 1080}, 1.0},
      {"right edge belongs to the display continuing there",
       {1440, 10},
       3,
       {1440, 0, 1280, 1024},
       1.0},
      {"right edge with nothing beyond: main display", {2720, 10}, 1, {0, 0, 1440, 900}, 2.0},
      {"bottom edge belongs to the display below", {100, 900}, 4, {0, 900, 800, 600}, 1.0},
      {"bottom edge of the lowest display: main", {100, 1500}, 1, {0, 0, 1440, 900}, 2.0},
      {"gap between displays of different sizes: main", {1000, 1000}, 1, {0, 0, 1440, 900}, 2.0},
      {"far outside every display: main", {-5000, -5000}, 1, {0, 0, 1440, 900}, 2.0},
      {"fewer pixels than points: scale floored at 1", {2000, 500}, 3, {1440, 0, 1280, 1024}, 1.0},
      {"ratio kept unrounded", {5100, 10}, 6, {5000, 0, 1440, 900}, 2560.0 / 1440.0},
      {"mode width of zero: scale 1", {7100, 10}, 7, {7000, 0, 1000, 1000}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vennick::Display d = vennick::displayAt(c.point);
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.bounds, c.bounds);
    EXPECT_DOUBLE_EQ(d.scale, c.scale);
  }
}

TEST(DisplayAt, OverlappingDisplaysFirstInListWins) {
  sim::World w = arrangement();
  sim::setWorld(w);
  EXPECT_EQ(vennick::displayAt({100, 100}).id, 1u);  // 5 mirrors it later in the list
  // With the order reversed, the mirror comes first and brings its own mode.
  std::swap(w.displays[0], w.displays[4]);
  sim::setWorld(w);
  const vennick::Display d = vennick::displayAt({100, 100});
  EXPECT_EQ(d.id, 5u);
  EXPECT_DOUBLE_EQ(d.scale, 1.0);
}

TEST(DisplayAt, EmptyListGivesTheMainDisplay) {
  sim::World w = sim::basicWorld();
  w.displays.clear();
  w.mainDisplay = 9;
  sim::setWorld(w);
  const vennick::Display d = vennick::displayAt({10, 10});
  EXPECT_EQ(d.id, 9u);
  EXPECT_EQ(d.bounds, Rect{});  // an unknown display has no frame
  EXPECT_DOUBLE_EQ(d.scale, 1.0);
}

TEST(DisplayAt, DisplaysPastTheSixteenthAreNeverConsidered) {
  sim::World w = sim::basicWorld();
  w.displays.clear();
  for (uint32_t i = 1; i <= 18; ++i) {
    w.displays.push_back(
        display(i, {1000.0 * (i - 1), 0, 1000, 1000}, sim::DisplayMode{1000, 3000}));
  }
  w.mainDisplay = 1;
  sim::setWorld(w);
  EXPECT_EQ(vennick::displayAt({15500, 10}).id, 16u);
  const vennick::Display seventeenth = vennick::displayAt({16500, 10});
  EXPECT_EQ(seventeenth.id, 1u);
  EXPECT_EQ(seventeenth.bounds, (Rect{0, 0, 1000, 1000}));
  EXPECT_EQ(vennick::displayAt({17500, 10}).id, 1u);
}

TEST(SimDisplays, ActiveListHonoursTheCapacity) {
  sim::World w = arrangement();
  sim::setWorld(w);
  platform::CGDirectDisplayID ids[3] = {};
  uint32_t count = 99;
  EXPECT_EQ(platform::CGGetActiveDisplayList(3, ids, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[2], 3u);
  EXPECT_EQ(platform::CGGetActiveDisplayList(0, nullptr, &count), 0);
  EXPECT_EQ(count, 7u);  // without a list: how many there are
  EXPECT_FALSE(platform::CGDisplayCopyDisplayMode(4));
  EXPECT_FALSE(platform::CGDisplayCopyDisplayMode(42));
  EXPECT_EQ(platform::CGDisplayBounds(42), Rect{});
}

}  // namespace
