// End-to-end tests: the built helper runs as a host's child on scene files, driven through the
// simulator's control channel, and every road through the process is checked from outside, the
// way a host sees it.
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sim/control.h"
#include "tests/support/helper_process.h"
#include "tests/support/json_line.h"

namespace {

using nlohmann::json;

json finderScene() {
  std::ifstream in(std::string(VENNICK_SOURCE_DIR) + "/tests/scenes/finder.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// Row and icon centres of tests/scenes/finder.json, whose list window shows its folder only in a
// full-path title and carries no URLs. Inside the name column (x 20 to 320) the position query
// answers the Name cell; a point further right hits the row itself. Either shows no name, so the
// row's Name cell names the item.
constexpr double kRowX = 200;
constexpr double kAlphaY = 112, kBetaY = 136, kSubY = 160, kGhostY = 184, kGoneY = 208;

// One RGBA image read back from a PNG file.
struct Picture {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgba;
  uint32_t rgbAt(unsigned x, unsigned y) const {
    const unsigned char* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
  }
};

std::optional<Picture> readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Picture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) return std::nullopt;
  return picture;
}

// A helper process on one scene, with its control channel.
class Session {
 public:
  explicit Session(const json& scene, bool connect = true) {
    char templ[] = "/tmp/vennick-e2e-XXXXXX";
    folder_ = mkdtemp(templ);
    scenePath_ = folder_ + "/scene.json";
    std::ofstream(scenePath_) << scene.dump(2);
    socket_ = folder_ + "/control/socket";
    helper_ = std::make_unique<testsupport::HelperProcess>(
        std::vector<std::pair<std::string, std::string>>{{"VENNICK_SIM_SCENE", scenePath_},
                                                         {"VENNICK_SIM_CONTROL", socket_}});
    if (!connect) return;
    auto client = sim::ControlClient::connect(socket_, 10);
    if (client) control_ = std::make_unique<sim::ControlClient>(std::move(*client));
  }
  ~Session() {
    helper_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  bool connected() const { return control_ != nullptr; }
  testsupport::HelperProcess& helper() { return *helper_; }

  // One control request; the reply line.
  std::string ctl(const std::string& request) {
    if (!control_) return "error not connected";
    return control_->request(request).value_or("error no reply");
  }
  // A request whose reply must start with "ok"; the answer after "ok ".
  std::string ok(const std::string& request) {
    const std::string reply = ctl(request);
    EXPECT_EQ(reply.rfind("ok", 0), 0u) << request << " -> " << reply;
    return reply.size() > 3 ? reply.substr(3) : std::string();
  }
  json okJson(const std::string& request) { return json::parse(ok(request), nullptr, false); }

  std::string root() {
    if (root_.empty()) root_ = ok("root");
    return root_;
  }

  // The next message on standard output, parsed; null when none came in time.
  json next(double seconds = 10) {
    const auto line = helper_->readLine(seconds);
    if (!line) return json();
    auto parsed = testsupport::parseJsonLine(*line);
    EXPECT_TRUE(parsed.has_value()) << *line;
    return parsed ? *parsed : json();
  }
  // Reads "ready" and the hook's status.
  void expectStarted() {
    EXPECT_EQ(next(), json({{"type", "ready"}}));
    EXPECT_EQ(next(), json({{"type", "status"}, {"hook", true}, {"trusted", true}}));
  }
  // A press and its release at a point; the two fates.
  std::pair<std::string, std::string> click(double x, double y, const std::string& mods,
                                            const std::string& down = "right-down",
                                            const std::string& up = "right-up",
                                            const std::string& extra = "") {
    const std::string where = " " + num(x) + " " + num(y) + " " + mods + extra;
    return {ok("event " + down + where), ok("event " + up + where)};
  }
  // Waits (polling the control channel) until `answer` for `request` is `expected`.
  bool waitFor(const std::string& request, const std::function<bool(const json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(okJson(request))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  static std::string num(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
  }

 private:
  std::string folder_, scenePath_, socket_, root_;
  std::unique_ptr<testsupport::HelperProcess> helper_;
  std::unique_ptr<sim::ControlClient> control_;
};

std::vector<int64_t> ints(const json& value) {
  return value.get<std::vector<int64_t>>();
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<Session>(finderScene());
    ASSERT_TRUE(session->connected());
    session->expectStarted();
  }
  std::unique_ptr<Session> session;
};

// ---- Triggers over every kind of Finder view ----------------------------------------------------

TEST_F(EndToEnd, OptionSecondaryClickOverAListRowReportsTheFileWithTheScenesPixels) {
  Session& s = *session;
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option"),
            std::make_pair(std::string("deleted"), std::string("deleted")));
  const json trigger = s.next();
  ASSERT_EQ(trigger.value("type", ""), "trigger") << trigger;
  EXPECT_EQ(trigger["path"], s.root() + "/Docs/Alpha.txt");
  EXPECT_EQ(ints(trigger["item"]), (std::vector<int64_t>{20, 100, 680, 24}));
  // The row is wider than 320 points: the pointer's x, the row's middle.
  EXPECT_EQ(ints(trigger["center"]), (std::vector<int64_t>{200, 112}));
  EXPECT_EQ(ints(trigger["shotRect"]), (std::vector<int64_t>{0, 0, 600, 600}));
  EXPECT_EQ(trigger["shot"], s.root() + "/shots/vennick-slot-0/vennick-shot-0.png");
  EXPECT_EQ(
      s.okJson("selected"),
      json::array({{{"element", "row-alpha"}, {"attribute", "AXSelected"}, {"value", true}}}));
  EXPECT_EQ(s.helper().readErrorLine(5).value_or(""), "mouse hook on");
  const std::string timing = s.helper().readErrorLine(5).value_or("");
  EXPECT_EQ(timing.rfind("backdrop: screen grab in ", 0), 0u) << timing;

  // The backdrop shows the scene: 1200 × 1200 pixels at scale 2; the list window's colour
  // inside it and the Desktop's colour beside it.
  const auto picture = readPng(trigger["shot"].get<std::string>());
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 1200u);
  EXPECT_EQ(picture->height, 1200u);
  auto at = [&](double x, double y) {  // a screen point inside the shot
    return picture->rgbAt(static_cast<unsigned>(x * 2), static_cast<unsigned>(y * 2));
  };
  EXPECT_EQ(at(300, 300), 0xF0F0F0u);  // the list window
  EXPECT_EQ(at(300, 20), 0xECECECu);   // the menu bar
  EXPECT_EQ(at(300, 30), 0x3A6EA5u);   // the Desktop between it and the list window
  EXPECT_EQ(at(10, 300), 0x3A6EA5u);   // and left of it
  EXPECT_EQ(at(300, 450), 0x3A6EA5u);  // between the list and column windows
  EXPECT_EQ(at(300, 590), 0xF8F0E0u);  // the column window below

  // Other events pass: a plain secondary click, an Option + primary click, a scroll.
  EXPECT_EQ(s.click(kRowX, kAlphaY, "none"),
            std::make_pair(std::string("passed"), std::string("passed")));
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option", "left-down", "left-up"),
            std::make_pair(std::string("passed"), std::string("passed")));
  EXPECT_EQ(s.ok("event scroll 200 112"), "passed");
  const json events = s.okJson("events");
  ASSERT_EQ(events.size(), 7u);
  for (const auto& e : events) EXPECT_TRUE(e["delivered"].get<bool>()) << e;
}

TEST_F(EndToEnd, TriggersOverTheIconViewTheDesktopAndAPreviewPane) {
  Session& s = *session;
  struct Case {
    const char* name;
    double x, y;
    std::string path;
    std::vector<int64_t> item, center;
    std::vector<std::string> selected;
  } cases[] = {
      // The icon's image carries the URL; it covers the icon, not the label below it.
      {"icon by AXURL",
       778,
       158,
       "/Pics/Photo.jpg",
       {740, 110, 76, 72},
       {778, 146},
       {"icon-photo"}},
      {"icon by AXURL text",
       870,
       130,
       "/Pics/Scan 1.pdf",
       {840, 110, 76, 72},
       {878, 146},
       {"icon-scan"}},
      // An icon's label: no element covers it, the position query answers the item group, whose
      // image carries the URL; the group is the item.
      {"icon label", 778, 195, "/Pics/Photo.jpg", {740, 110, 76, 96}, {778, 158}, {"item-photo"}},
      // A Desktop icon is the item, though the walk goes on to the icons' screen-sized group.
      {"desktop", 1350, 710, "/Desktop/Desktop Note.txt", {1340, 700, 76, 96}, {1378, 748}, {}},
      // A preview pane: the selection of its window, the pane's frame, the pointer itself.
      {"preview pane", 580, 620, "/Cols/Two.txt", {460, 512, 240, 368}, {580, 620}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.ok("events clear");
    EXPECT_EQ(s.click(c.x, c.y, "option"),
              std::make_pair(std::string("deleted"), std::string("deleted")));
    const json trigger = s.next();
    ASSERT_EQ(trigger.value("type", ""), "trigger") << trigger;
    EXPECT_EQ(trigger["path"], s.root() + c.path);
    EXPECT_EQ(ints(trigger["item"]), c.item);
    EXPECT_EQ(ints(trigger["center"]), c.center);
  }
  // The icon view's items through its collection, the Desktop icon through its group; the pane
  // never.
  const auto children = [](const char* container, const char* item) {
    return json{{"element", container},
                {"attribute", "AXSelectedChildren"},
                {"value", json::array({item})}};
  };
  EXPECT_EQ(
      s.okJson("selected"),
      json::array({children("icon-view", "item-photo"), children("icon-view", "item-scan"),
                   children("icon-view", "item-photo"), children("desktop-icons", "icon-note")}));
}

TEST_F(EndToEnd, TheHostsWindowsAreLeftOutOfTheBackdrop) {
  Session& s = *session;
  s.click(1378, 748, "option");
  const json trigger = s.next();
  ASSERT_EQ(trigger.value("type", ""), "trigger") << trigger;
  // The report is centred on the reported point, the icon's middle, pushed inside the display.
  ASSERT_EQ(ints(trigger["shotRect"]), (std::vector<int64_t>{840, 300, 600, 600}));
  const auto picture = readPng(trigger["shot"].get<std::string>());
  ASSERT_TRUE(picture.has_value());
  auto at = [&](double x, double y) {
    return picture->rgbAt(static_cast<unsigned>((x - 840) * 2),
                          static_cast<unsigned>((y - 300) * 2));
  };
  EXPECT_EQ(at(1100, 560), 0x3A6EA5u);  // the host's red window is not there
  EXPECT_EQ(at(1300, 560), 0x00AA00u);  // the editor's window is

  // Once the window belongs to someone else it shows.
  s.ok("window 10 {\"owner\": 300}");
  s.click(1378, 748, "option");
  const json second = s.next();
  const auto again = readPng(second["shot"].get<std::string>());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->rgbAt((1100 - 840) * 2, (560 - 300) * 2), 0xFF0000u);
}

// ---- Misses -----------------------------------------------------------------------------------

TEST_F(EndToEnd, EveryMissReason) {
  Session& s = *session;
  struct Case {
    const char* name;
    double x, y;
    const char* reason;
  } cases[] = {
      {"below the rows: the outline itself", 400, 400, "nothing"},
      {"a folder", kRowX, kSubY, "folder"},
      {"a name that is in no folder", kRowX, kGhostY, "unknown"},
      {"a URL of a file that is gone", 100, kGoneY, "virtual"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.click(c.x, c.y, "option"),
              std::make_pair(std::string("deleted"), std::string("deleted")));
    EXPECT_EQ(s.next(), json({{"type", "miss"}, {"reason", c.reason}}));
  }
  // No element at all under the point: the hit test fails there.
  s.ok("element list {\"hitNoElement\": true}");
  s.helper().writeLine("probe 400 400");
  EXPECT_EQ(s.next(), json({{"type", "miss"}, {"reason", "nothing"}}));
  // The hidden extension is found through the display name.
  s.helper().writeLine("probe 200 136");
  const json beta = s.next();
  EXPECT_EQ(beta.value("path", ""), s.root() + "/Docs/Beta.md") << beta;
  // A file created behind Finder's back is found at once.
  s.ok("file create $ROOT/Docs/Ghost.txt boo");
  s.helper().writeLine("probe 200 184");
  EXPECT_EQ(s.next().value("path", ""), s.root() + "/Docs/Ghost.txt");
  // Beside the name cell, or on the row's icon, the row's Name cell names the item.
  for (const char* probe : {"probe 400 112", "probe 32 112"}) {
    s.helper().writeLine(probe);
    EXPECT_EQ(s.next().value("path", ""), s.root() + "/Docs/Alpha.txt") << probe;
  }
  // Without the full-path title the window's folder is unknown: the Alpha.txt on the Desktop is
  // another file.
  s.ok("attr list-window AXTitle \"Docs\"");
  for (const char* probe : {"probe 200 112", "probe 400 112"}) {
    s.helper().writeLine(probe);
    EXPECT_EQ(s.next(), json({{"type", "miss"}, {"reason", "unknown"}})) << probe;
  }
  s.ok("attr list-window AXTitle \"$ROOT/Docs\"");
  s.ok("file remove $ROOT/Docs/Alpha.txt");
  s.helper().writeLine("probe 200 112");
  EXPECT_EQ(s.next(), json({{"type", "miss"}, {"reason", "unknown"}}));
  json rows = json::array();
  for (const char* row : {"row-beta", "row-ghost", "row-alpha", "row-alpha"})
    rows.push_back({{"element", row}, {"attribute", "AXSelected"}, {"value", true}});
  EXPECT_EQ(s.okJson("selected"), rows);
}

TEST_F(EndToEnd, GesturesThatAreNotTriggersPassWithoutAMessage) {
  Session& s = *session;
  struct Case {
    const char* name;
    double x, y;
    const char* mods;
  } cases[] = {
      {"another application's window", 1300, 560, "option"},
      {"an extra modifier", kRowX, kAlphaY, "option,shift"},
      {"control and option with the secondary button", kRowX, kAlphaY, "control,option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.click(c.x, c.y, c.mods),
              std::make_pair(std::string("passed"), std::string("passed")));
  }
  // Caps lock is ignored, and control + option + primary click counts as the secondary click.
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option,capslock").first, "deleted");
  EXPECT_EQ(s.next().value("type", ""), "trigger");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "control,option", "left-down", "left-up"),
            std::make_pair(std::string("deleted"), std::string("deleted")));
  EXPECT_EQ(s.next().value("type", ""), "trigger");
  // Nothing was sent for the gestures that passed: the next line is this demo's.
  s.helper().writeLine("demo 1 2 /x");
  EXPECT_EQ(s.next().value("path", ""), "/x");
}

// ---- Commands that change recognition -------------------------------------------------------

TEST_F(EndToEnd, KeyTriggerWithItsRepeatsAndRelease) {
  Session& s = *session;
  s.helper().writeLine("trigger 2 1 49");
  // The trigger takes effect once the main thread has run the command; wait for it.
  ASSERT_TRUE(s.waitFor("events", [&](const json&) {
    return s.ok("event key-down 200 112 option key=49") == "deleted";
  }));
  EXPECT_EQ(s.next().value("path", ""), s.root() + "/Docs/Alpha.txt");
  EXPECT_EQ(s.ok("event key-down 200 112 option key=49 repeat=1"), "deleted");
  EXPECT_EQ(s.ok("event key-down 200 112 option key=49 repeat=1"), "deleted");
  EXPECT_EQ(s.ok("event key-up 200 112 option key=49"), "deleted");
  // Another key, a key with other modifiers, a repeat without a held key, and a button: all pass.
  EXPECT_EQ(s.ok("event key-down 200 112 option key=50"), "passed");
  EXPECT_EQ(s.ok("event key-down 200 112 command key=49"), "passed");
  EXPECT_EQ(s.ok("event key-down 200 112 option key=49 repeat=1"), "passed");
  EXPECT_EQ(s.ok("event key-up 200 112 option key=49"), "passed");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "passed");
  // Away from Finder the key passes, and so do its repeats and its release.
  EXPECT_EQ(s.ok("event key-down 1300 560 option key=49"), "passed");
  EXPECT_EQ(s.ok("event key-up 1300 560 option key=49"), "passed");
  s.helper().writeLine("demo 5 6 /only");
  EXPECT_EQ(s.next().value("path", ""), "/only");
}

TEST_F(EndToEnd, ChangedTriggerDisableAndEnable) {
  Session& s = *session;
  // Command + button number 3.
  s.helper().writeLine("trigger 8 3 -1");
  ASSERT_TRUE(s.waitFor("events", [&](const json&) {
    return s.ok("event other-down 200 112 command button=3") == "deleted";
  }));
  EXPECT_EQ(s.next().value("path", ""), s.root() + "/Docs/Alpha.txt");
  EXPECT_EQ(s.ok("event other-up 200 112 command button=4"), "passed");
  EXPECT_EQ(s.ok("event other-up 200 112 command button=3"), "deleted");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "passed");

  // Disabled: a release already pending is still deleted; the gesture then passes, with its
  // release. "disable" and "clip" run in order on the main thread: once the clipboard holds the
  // path, recognition is off (a press of button 3 would itself end the pending release).
  EXPECT_EQ(s.ok("event other-down 200 112 command button=3"), "deleted");
  EXPECT_EQ(s.next().value("type", ""), "trigger");
  s.helper().writeLine("disable");
  s.helper().writeLine("clip /disabled");
  ASSERT_TRUE(s.waitFor("pasteboard", [](const json& board) {
    return board.value("items", json::array()) == json::array({"file:///disabled"});
  }));
  EXPECT_EQ(s.ok("event other-up 200 112 command button=3"), "deleted");
  EXPECT_EQ(s.ok("event other-down 200 136 command button=3"), "passed");
  EXPECT_EQ(s.ok("event other-up 200 136 command button=3"), "passed");
  s.helper().writeLine("enable");
  ASSERT_TRUE(s.waitFor("events", [&](const json&) {
    return s.ok("event other-down 200 136 command button=3") == "deleted";
  }));
  EXPECT_EQ(s.next().value("path", ""), s.root() + "/Docs/Beta.md");
}

TEST_F(EndToEnd, ArmedPressesAndScrollsAreReported) {
  Session& s = *session;
  // "arm" and "clip" run in order on the main thread: once the clipboard holds the path, the
  // helper is armed (waited for on the clipboard itself, not on a time).
  s.helper().writeLine("arm");
  s.helper().writeLine("clip /armed");
  ASSERT_TRUE(s.waitFor("pasteboard", [](const json& board) {
    return board.value("items", json::array()) == json::array({"file:///armed"});
  }));
  s.ok("event left-down 10.5 -3.5");
  EXPECT_EQ(s.next(), json({{"type", "mouse"}, {"x", 11}, {"y", -4}}));
  s.ok("event left-up 10.5 -3.5");
  s.ok("event scroll 10.5 -3.5");
  EXPECT_EQ(s.next(), json({{"type", "mouse"}, {"x", 11}, {"y", -4}}));
  s.ok("event other-down 7 8 button=2");
  EXPECT_EQ(s.next(), json({{"type", "mouse"}, {"x", 7}, {"y", 8}}));
  // A trigger press gives its notice first, then the trigger.
  s.click(kRowX, kAlphaY, "option");
  EXPECT_EQ(s.next(), json({{"type", "mouse"}, {"x", 200}, {"y", 112}}));
  EXPECT_EQ(s.next().value("type", ""), "trigger");
  // Key events and releases give none; disarmed, presses give none.
  s.ok("event key-down 1 1 key=3");
  s.helper().writeLine("disarm");
  s.helper().writeLine("demo 1 1 /after");
  json line = s.next();
  while (line.value("type", "") == "mouse") line = s.next();  // presses before "disarm" ran
  EXPECT_EQ(line.value("path", ""), "/after");
  s.ok("event right-down 3 3");
  s.helper().writeLine("demo 1 1 /last");
  EXPECT_EQ(s.next().value("path", ""), "/last");
}

// ---- The world changing under the helper ----------------------------------------------------

TEST(EndToEndStart, HookRetryAfterThePermissionIsGrantedMidRun) {
  json scene = finderScene();
  scene["permissions"]["accessibility"] = false;
  scene["timeScale"] = 0.05;  // the 2-second retry in 0.1 s
  Session s(scene);
  ASSERT_TRUE(s.connected());
  EXPECT_EQ(s.next(), json({{"type", "ready"}}));
  EXPECT_EQ(
      s.next(),
      json({{"type", "error"}, {"where", "hook"}, {"message", "Accessibility permission is off"}}));
  EXPECT_EQ(s.next(), json({{"type", "status"}, {"hook", false}, {"trusted", false}}));
  // Without the hook, the gesture passes unseen.
  const auto fates = s.click(kRowX, kAlphaY, "option");
  EXPECT_EQ(fates.first, "passed");
  EXPECT_FALSE(s.okJson("events")[0]["delivered"].get<bool>());
  s.ok("permission accessibility on");
  EXPECT_EQ(s.next(), json({{"type", "status"}, {"hook", true}, {"trusted", true}}));
  EXPECT_EQ(s.helper().readErrorLine(5).value_or(""), "mouse hook on");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "deleted");
  EXPECT_EQ(s.next().value("type", ""), "trigger");
}

// Revoking the permission while the hook runs: the click made then is held only until the next
// tick of the tap watch, which removes the hook and says so; a tap that dies is back within a
// tick, silently; the permission's return brings the hook back as at start-up.
TEST(EndToEndStart, TheTapWatchRemovesTheHookWithoutThePermissionAndBringsItBack) {
  json scene = finderScene();
  scene["timeScale"] = 0.05;  // the watch's second in 50 ms
  Session s(scene);
  ASSERT_TRUE(s.connected());
  EXPECT_EQ(s.next(), json({{"type", "ready"}}));
  EXPECT_EQ(s.next(), json({{"type", "status"}, {"hook", true}, {"trusted", true}}));
  s.ok("tap-dies for-good");
  // Probed until the new tap deletes the press (a bound only a hang reaches).
  bool deleted = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!deleted && std::chrono::steady_clock::now() < giveUp) {
    deleted = s.click(kRowX, kAlphaY, "option").first == "deleted";
  }
  ASSERT_TRUE(deleted);
  EXPECT_EQ(s.next().value("type", ""), "trigger");

  s.ok("permission accessibility off");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "passed");
  EXPECT_EQ(s.next(), json({{"type", "status"}, {"hook", false}, {"trusted", false}}));
  const json events = s.okJson("events");
  EXPECT_LT(events[events.size() - 2]["held"].get<double>(), 10.0);  // never the full bound
  s.ok("permission accessibility on");
  EXPECT_EQ(s.next(), json({{"type", "status"}, {"hook", true}, {"trusted", true}}));
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "deleted");
  EXPECT_EQ(s.next().value("type", ""), "trigger");
}

TEST(EndToEndStart, ARefusedTapIsReportedAndRetried) {
  json scene = finderScene();
  scene["permissions"]["tapRefused"] = true;
  scene["timeScale"] = 0.05;
  Session s(scene);
  ASSERT_TRUE(s.connected());
  EXPECT_EQ(s.next(), json({{"type", "ready"}}));
  EXPECT_EQ(s.next(), json({{"type", "error"},
                            {"where", "hook"},
                            {"message", "Could not install the mouse hook"}}));
  EXPECT_EQ(s.next(), json({{"type", "status"}, {"hook", false}, {"trusted", true}}));
  s.ok("permission tap allow");
  EXPECT_EQ(s.next(), json({{"type", "status"}, {"hook", true}, {"trusted", true}}));
}

TEST_F(EndToEnd, FinderQuitAndRelaunched) {
  Session& s = *session;
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "deleted");
  EXPECT_EQ(s.next().value("type", ""), "trigger");
  s.ok("app quit 100");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option"),
            std::make_pair(std::string("passed"), std::string("passed")));
  EXPECT_EQ(s.ok("app relaunch 100 4242"), "4242");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "deleted");
  EXPECT_EQ(s.next().value("path", ""), s.root() + "/Docs/Alpha.txt");
}

TEST_F(EndToEnd, TapDisabledNotificationsReenableTheTap) {
  Session& s = *session;
  s.ok("tap-disabled timeout");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "deleted");
  EXPECT_EQ(s.next().value("type", ""), "trigger");
  s.ok("tap-disabled user");
  EXPECT_EQ(s.click(kRowX, kBetaY, "option").first, "deleted");
  EXPECT_EQ(s.next().value("path", ""), s.root() + "/Docs/Beta.md");
}

TEST_F(EndToEnd, TheHitTestFallsBackToTheWindowListWhenTheElementCannotBeAsked) {
  Session& s = *session;
  // The Accessibility query fails at the row's Name cell, where it lands. The Dock's full-screen
  // window lies in front of every window of Finder's in the window list, as on a Mac, and hides
  // them from that route.
  s.ok("element cell-alpha {\"hitError\": -25204}");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "passed");
  // Without it the window list says Finder, so the gesture is deleted, and the resolution then
  // finds no element there.
  s.ok("window 9 {\"onScreen\": false}");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "deleted");
  EXPECT_EQ(s.next(), json({{"type", "miss"}, {"reason", "nothing"}}));
  // With the list window nearly invisible, the Desktop window below it is Finder's too; with an
  // opaque window of the host in front, it is not.
  s.ok("window 10 {\"bounds\": [20, 40, 680, 400]}");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "passed");
  s.ok("window 10 {\"alpha\": 0.005}");
  EXPECT_EQ(s.click(kRowX, kAlphaY, "option").first, "deleted");
  EXPECT_EQ(s.next().value("type", ""), "miss");
}

// ---- Host actions -----------------------------------------------------------------------------

TEST_F(EndToEnd, ClipSelectAndRequestScreenReachTheDesktop) {
  Session& s = *session;
  const std::string scan = s.root() + "/Pics/Scan 1.pdf";
  s.helper().writeLine("clip " + scan);
  ASSERT_TRUE(s.waitFor("pasteboard", [](const json& p) { return p["items"].size() == 1; }));
  const json board = s.okJson("pasteboard");
  EXPECT_EQ(board["clears"], 1);
  const std::string url = board["items"][0];
  EXPECT_NE(url.find("Scan%201.pdf"), std::string::npos) << url;
  EXPECT_EQ(url.rfind("file://", 0), 0u) << url;

  s.ok("pasteboard-refuses on");
  s.helper().writeLine("clip " + scan);
  EXPECT_EQ(s.next(), json({{"type", "error"},
                            {"where", "clip"},
                            {"message", "Could not write to the clipboard"}}));
  EXPECT_EQ(s.okJson("pasteboard")["items"].size(), 0u);

  // A path sent as a JSON string arrives exactly: the trailing space that the line's trimming
  // would drop stays inside the quotes.
  s.ok("pasteboard-refuses off");
  s.helper().writeLine("clip " + json(scan + " ").dump());
  ASSERT_TRUE(s.waitFor("pasteboard", [](const json& p) { return p["items"].size() == 1; }));
  EXPECT_EQ(s.okJson("pasteboard")["items"][0], url + "%20");

  // An item on the Desktop is left alone; one in a folder inside it is revealed.
  s.helper().writeLine("select " + s.root() + "/Desktop/Desktop Note.txt");
  s.helper().writeLine("select " + s.root() + "/Desktop/Inner/Deep.txt");
  ASSERT_TRUE(s.waitFor("reveals", [](const json& r) { return r.size() == 1; }));
  const std::string revealed = s.okJson("reveals")[0][0];
  EXPECT_NE(revealed.find("/Desktop/Inner/Deep.txt"), std::string::npos) << revealed;

  EXPECT_EQ(s.ok("screen-requests"), "0");
  s.helper().writeLine("request-screen");
  ASSERT_TRUE(s.waitFor("screen-requests", [](const json& n) { return n == 1; }));
}

TEST_F(EndToEnd, WithoutScreenRecordingTheBackdropIsThePlaceholder) {
  Session& s = *session;
  s.ok("permission screen off");
  s.ok("defaults AppleInterfaceStyle Dark");
  s.click(kRowX, kAlphaY, "option");
  const json trigger = s.next();
  ASSERT_EQ(trigger.value("type", ""), "trigger");
  s.helper().readErrorLine(5);  // "mouse hook on"
  EXPECT_EQ(s.helper().readErrorLine(5).value_or("").rfind("backdrop: plain tint in ", 0), 0u);
  const auto picture = readPng(trigger["shot"].get<std::string>());
  ASSERT_TRUE(picture.has_value());
  // The dark gradient: (0.19, 0.20, 0.23) at the top, every row of one colour.
  const uint32_t top = picture->rgbAt(0, 0);
  EXPECT_NEAR(static_cast<int>(top >> 16), 48, 2);
  EXPECT_EQ(picture->rgbAt(1199, 0), top);
  EXPECT_NE(picture->rgbAt(0, 1199), top);
}

// ---- The channel itself ---------------------------------------------------------------------

TEST_F(EndToEnd, MalformedControlRequestsGetAnErrorAndTheChannelGoesOn) {
  Session& s = *session;
  for (const char* bad : {"",
                          "frobnicate",
                          "event",
                          "event right-down 1",
                          "event 3 1 2 hyper",
                          "event right-down x 2",
                          "permission screen maybe",
                          "app quit x",
                          "app quit 999",
                          "attr nowhere AXValue \"x\"",
                          "attr row-alpha AXValue {",
                          "attr row-alpha AXValue {\"element\": \"nowhere\"}",
                          "window 99 {}",
                          "window 4 {\"alpha\": \"opaque\"}",
                          "element list {\"colour\": 1}",
                          "file create /etc/passwd x",
                          "file create $ROOT/../escape x",
                          "file remove $ROOT/nothing-here",
                          "file move $ROOT/Docs/Alpha.txt",
                          "file move $ROOT/nothing-here $ROOT/Docs/x.txt",
                          "file move $ROOT/Docs/Alpha.txt $ROOT/Docs/Beta.md",
                          "file move $ROOT/Docs/Alpha.txt /tmp/escape.txt",
                          "events now"}) {
    const std::string reply = s.ctl(bad);
    EXPECT_EQ(reply.rfind("error ", 0), 0u) << "'" << bad << "' -> " << reply;
  }
  EXPECT_EQ(s.ctl("ping"), "ok");
  EXPECT_TRUE(std::filesystem::exists(s.root() + "/Docs/Alpha.txt"));
  EXPECT_EQ(s.ok("file move $ROOT/Docs/Alpha.txt $ROOT/Docs/New/Alpha2.txt"),
            s.root() + "/Docs/New/Alpha2.txt");
  EXPECT_FALSE(std::filesystem::exists(s.root() + "/Docs/Alpha.txt"));
  EXPECT_TRUE(std::filesystem::exists(s.root() + "/Docs/New/Alpha2.txt"));
  EXPECT_EQ(s.ok("event 3 200 112 0x80000"), "deleted");
}

TEST(EndToEndChannel, TheScenesRootIsPrivateAndGoesWithTheProcess) {
  std::string root;
  {
    Session s(finderScene());
    ASSERT_TRUE(s.connected());
    root = s.ok("root");
    struct stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/Pics/Scan 1.pdf"));
    s.helper().closeInput();
    EXPECT_EQ(s.helper().waitForExit(20), 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::filesystem::exists(root) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(EndToEndChannel, ABadSceneEndsTheProcessWithAMessageNamingThePlace) {
  json scene = finderScene();
  scene["windows"][2]["bounds"] = json::array({1, 2, 3});
  Session s(scene, /*connect=*/false);
  EXPECT_EQ(s.helper().waitForExit(20), 2);
  EXPECT_FALSE(s.helper().readLine(0.1).has_value());  // not even "ready"
  const std::string message = s.helper().readErrorLine(5).value_or("");
  EXPECT_NE(message.find("scene.json: /windows/2/bounds: expected"), std::string::npos) << message;
}

TEST(EndToEndChannel, AControlFolderOpenToOthersIsRefused) {
  char templ[] = "/tmp/vennick-e2e-XXXXXX";
  const std::string folder = mkdtemp(templ);
  ::chmod(folder.c_str(), 0755);
  testsupport::HelperProcess helper({{"VENNICK_SIM_CONTROL", folder + "/socket"}});
  const std::string message = helper.readErrorLine(5).value_or("");
  EXPECT_NE(message.find("open to others"), std::string::npos) << message;
  EXPECT_EQ(helper.waitForExit(20), 2);
  EXPECT_FALSE(std::filesystem::exists(folder + "/socket"));
  std::filesystem::remove_all(folder);
}

TEST(EndToEndChannel, TheDefaultSceneShowsItsExampleFiles) {
  char templ[] = "/tmp/vennick-e2e-XXXXXX";
  const std::string folder = mkdtemp(templ);
  testsupport::HelperProcess helper({{"VENNICK_SIM_CONTROL", folder + "/control/socket"}});
  auto control = sim::ControlClient::connect(folder + "/control/socket", 10);
  ASSERT_TRUE(control.has_value());
  struct stat info {};
  ASSERT_EQ(::lstat((folder + "/control").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((folder + "/control/socket").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string root = control->request("root").value_or("").substr(3);
  // The gesture is only deleted once the hook is on: "ready", then the status that says so.
  std::vector<json> messages;
  while (messages.size() < 2) {
    const auto line = helper.readLine(10);
    ASSERT_TRUE(line.has_value());
    messages.push_back(json::parse(*line));
  }
  EXPECT_EQ(messages[1]["type"], "status");
  EXPECT_EQ(messages[1]["hook"], true);
  EXPECT_EQ(control->request("event right-down 500 214 option"), "ok deleted");
  EXPECT_EQ(control->request("event right-up 500 214 option"), "ok deleted");
  // As on a Mac with Finder's default settings: the window names no folder, the position query
  // answers a row's cells, and the URL on the name field below says which file the row shows.
  const struct {
    const char* probe;
    const char* path;  // empty: the miss "folder"
  } probes[] = {
      {"probe 500 242", "/Documents/Notes.txt"},      // a name shown without its extension
      {"probe 500 298", ""},                          // a folder's row
      {"probe 356 214", "/Documents/Report.pdf"},     // the row's icon
      {"probe 344 214", "/Documents/Report.pdf"},     // the empty part of its Name cell
      {"probe 760 214", "/Documents/Report.pdf"},     // its date
      {"probe 1378 88", "/Desktop/Welcome.txt"},      // a Desktop icon with its URL
      {"probe 1378 198", "/Desktop/Screenshot.png"},  // its extension hidden
      {"probe 1378 308", "/Desktop/Report alias"},    // an alias: its name, no URL
  };
  for (const auto& p : probes) helper.writeLine(p.probe);
  while (messages.size() < 3 + std::size(probes)) {
    const auto line = helper.readLine(10);
    ASSERT_TRUE(line.has_value());
    messages.push_back(json::parse(*line));
  }
  EXPECT_EQ(messages[2]["path"], root + "/Documents/Report.pdf");
  EXPECT_EQ(ints(messages[2]["item"]), (std::vector<int64_t>{340, 200, 720, 28}));
  for (size_t i = 0; i < std::size(probes); ++i) {
    const json& answer = messages[3 + i];
    if (*probes[i].path == 0) {
      EXPECT_EQ(answer, json({{"type", "miss"}, {"reason", "folder"}})) << probes[i].probe;
    } else {
      EXPECT_EQ(answer.value("path", ""), root + probes[i].path) << probes[i].probe << answer;
    }
  }
  helper.closeInput();
  EXPECT_EQ(helper.waitForExit(20), 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
