// The scene recorder, run as a program on the simulated desktop: a recording of a Finder scene
// loads and answers every probe as the scene it was made from; anonymising leaves no name behind
// and keeps placeholders consistent; a branch recording answers at its point; and the recorder
// refuses a missing permission, an unwritable output and bad options with status 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/scene.h"
#include "platform/sim/sim.h"
#include "tests/support/finder_worlds.h"
#include "tests/support/helper_process.h"
#include "tests/support/json_line.h"
#include "tools/record_scene/paths.h"
#include "tools/record_scene/recorder.h"

namespace {

using nlohmann::json;

const std::string kFinderScene = std::string(VENNICK_SOURCE_DIR) + "/tests/scenes/finder.json";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

struct Recorded {
  int status = -1;
  std::string error;  // what it wrote on standard error
};

// Runs the recorder with the arguments on the scene, as a separate process.
Recorded record(const std::vector<std::string>& args, const std::string& scene,
                const finderworlds::TempFolder& scratch) {
  const std::string errorPath = scratch.path() + "/recorder.err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::setenv("VENNICK_SIM_SCENE", scene.c_str(), 1);
    ::unsetenv("VENNICK_SIM_CONTROL");
    std::vector<char*> argv{const_cast<char*>(VENNICK_RECORDER_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VENNICK_RECORDER_PATH, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return Recorded{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                  readFile(errorPath)};
}

// The recording as a scene the helper can run on: its backdrops kept in its own root.
std::string runnable(const std::string& recording, const finderworlds::TempFolder& scratch,
                     const std::string& name) {
  json scene = json::parse(readFile(recording));
  scene["temporaryDirectory"] = "$ROOT/vennick-test-shots";
  scene["files"].push_back({{"path", "$ROOT/vennick-test-shots"}, {"folder", true}});
  const std::string path = scratch.path() + "/" + name;
  writeFile(path, scene.dump());
  return path;
}

// The answers of the helper on the scene to `probe X Y` at each point, with the scene's private
// root written as $ROOT and the backdrop's file left out.
std::vector<json> probe(const std::string& scene, const std::vector<platform::Point>& points) {
  testsupport::HelperProcess helper({{"VENNICK_SIM_SCENE", scene}});
  for (const platform::Point& p : points) {
    helper.writeLine("probe " + std::to_string(p.x) + " " + std::to_string(p.y));
  }
  std::vector<json> answers;
  const std::regex root("/[^\"]*/vennick-scene-[A-Za-z0-9]{6}");
  while (answers.size() < points.size()) {
    const auto line = helper.readLine(60);
    if (!line) break;
    auto message = testsupport::parseJsonLine(*line);
    if (!message || !message->contains("type")) continue;
    const std::string type = (*message)["type"];
    if (type != "trigger" && type != "miss" && type != "error") continue;
    message->erase("shot");
    if (message->contains("path")) {
      (*message)["path"] =
          std::regex_replace((*message)["path"].get<std::string>(), root, "$$ROOT");
    }
    answers.push_back(*message);
  }
  return answers;
}

// The centre of every element frame and window of a scene: the places worth probing.
void centres(const json& value, std::vector<platform::Point>* out) {
  if (value.is_object()) {
    for (const char* key : {"frame", "bounds"}) {
      if (value.contains(key) && value[key].is_array() && value[key].size() == 4) {
        const json& r = value[key];
        out->push_back({r[0].get<double>() + r[2].get<double>() / 2,
                        r[1].get<double>() + r[3].get<double>() / 2});
      }
    }
    for (const auto& [key, child] : value.items()) centres(child, out);
  } else if (value.is_array()) {
    for (const json& child : value) centres(child, out);
  }
}

std::vector<platform::Point> placesIn(const std::string& scene) {
  std::vector<platform::Point> points;
  centres(json::parse(readFile(scene)), &points);
  // A few more: on a row's icon, between rows, below the last one, on the Desktop background.
  for (const platform::Point p : {platform::Point{32, 112}, platform::Point{300, 124},
                                  platform::Point{300, 430}, platform::Point{1300, 700}}) {
    points.push_back(p);
  }
  return points;
}

TEST(RecordScene, ARecordingAnswersEveryProbeAsTheSceneItWasMadeFrom) {
  finderworlds::TempFolder scratch;
  const std::string output = scratch.path() + "/recording.json";
  const Recorded run = record({output}, kFinderScene, scratch);
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.error, "");

  const json recording = json::parse(readFile(output));
  EXPECT_EQ(recording["recording"]["tool"], "vennick-record-scene");
  EXPECT_EQ(recording["recording"]["truncated"], false);
  EXPECT_EQ(recording["os"], "14.2.0");
  // The Dock's full-screen window is found to let the pointer through; Finder's windows and its
  // Desktop show their recorded elements.
  int linked = 0;
  for (const json& w : recording["windows"]) {
    if (w["owner"] == 100) {
      EXPECT_TRUE(w.contains("ui")) << w.dump();
      ++linked;
    }
    EXPECT_EQ(w.value("ignoresPointer", false), w["number"] == 9) << w.dump();
  }
  EXPECT_EQ(linked, 4);

  const std::vector<platform::Point> points = placesIn(kFinderScene);
  const std::vector<json> original = probe(kFinderScene, points);
  const std::vector<json> replayed = probe(runnable(output, scratch, "replay.json"), points);
  ASSERT_EQ(original.size(), points.size());
  ASSERT_EQ(replayed.size(), points.size());
  std::set<std::string> kinds;
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(replayed[i], original[i]) << "probe " << points[i].x << " " << points[i].y;
    kinds.insert(original[i]["type"].get<std::string>() + original[i].value("reason", ""));
  }
  // The probes met files, folders, nothing and other applications, not one answer throughout.
  EXPECT_GE(kinds.size(), 4u);
}

// Every text in the recording other than the interface's own words (roles, identifiers) and the
// recording's header.
void personalTexts(const json& value, const std::string& key, std::vector<std::string>* out) {
  if (value.is_string()) {
    if (key != "role" && key != "subrole" && key != "identifier") out->push_back(value);
  } else if (value.is_object()) {
    for (const auto& [k, child] : value.items()) {
      if (k != "recording") personalTexts(child, k, out);
    }
  } else if (value.is_array()) {
    for (const json& child : value) personalTexts(child, key, out);
  }
}

std::multiset<std::string> extensions(const json& recording) {
  std::multiset<std::string> out;
  for (const json& f : recording["files"]) {
    const std::string path = f["path"];
    const std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    out.insert(dot == std::string::npos || dot == 0 ? "" : name.substr(dot));
  }
  return out;
}

TEST(RecordScene, AnonymisingLeavesNoNameBehindAndKeepsTheSceneWorking) {
  finderworlds::TempFolder scratch;
  const std::string plain = scratch.path() + "/plain.json";
  const std::string anonymous = scratch.path() + "/anonymous.json";
  ASSERT_EQ(record({plain}, kFinderScene, scratch).status, 0);
  const Recorded run = record({"--anonymise", anonymous}, kFinderScene, scratch);
  ASSERT_EQ(run.status, 0) << run.error;
  const json recording = json::parse(readFile(anonymous));
  EXPECT_EQ(recording["recording"]["anonymised"], true);

  // The names of the scene's files and folders, and those its tree shows of files that are gone.
  const std::vector<std::string> names = {"Alpha", "Beta", "Photo", "Scan",  "One",
                                          "Two",   "Note", "Deep",  "Inner", "Ghost",
                                          "Gone",  "Docs", "Pics",  "Cols",  "Sub"};
  std::vector<std::string> texts;
  personalTexts(recording, "", &texts);
  ASSERT_FALSE(texts.empty());
  for (const std::string& text : texts) {
    for (const std::string& name : names) {
      EXPECT_EQ(text.find(name), std::string::npos) << "\"" << text << "\" holds " << name;
    }
  }
  // Extensions are kept, file by file.
  EXPECT_EQ(extensions(recording), extensions(json::parse(readFile(plain))));

  // The same name has the same placeholder in the tree and on disk: every probe finds what it
  // found before, under its new name.
  const std::vector<platform::Point> points = placesIn(kFinderScene);
  const std::vector<json> original = probe(kFinderScene, points);
  const std::vector<json> replayed = probe(runnable(anonymous, scratch, "replay.json"), points);
  ASSERT_EQ(replayed.size(), points.size());
  std::set<std::string> files;
  for (const json& f : recording["files"]) files.insert(f["path"].get<std::string>());
  int triggers = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    json expected = original[i];
    json got = replayed[i];
    if (got.contains("path")) {
      EXPECT_TRUE(files.contains(got["path"].get<std::string>())) << got.dump();
      ++triggers;
    }
    expected.erase("path");
    got.erase("path");
    EXPECT_EQ(got, expected) << "probe " << points[i].x << " " << points[i].y;
  }
  EXPECT_GT(triggers, 5);
}

TEST(RecordScene, ABranchRecordingHoldsThePathToThePointAndAnswersThere) {
  finderworlds::TempFolder scratch;
  const std::string output = scratch.path() + "/branch.json";
  const Recorded run = record({"--point", "100,112", output}, kFinderScene, scratch);
  ASSERT_EQ(run.status, 0) << run.error;
  const json recording = json::parse(readFile(output));
  EXPECT_EQ(recording["recording"]["point"], json::array({100, 112}));
  const std::string text = recording["apps"][0]["ui"].dump();
  // One window (the list view's) with its row and the other rows of its outline (the whole
  // subtree two levels above the text field hit); no other window, no Desktop.
  size_t windows = 0;
  for (size_t at = text.find("\"AXWindow\""); at != std::string::npos;
       at = text.find("\"AXWindow\"", at + 1)) {
    ++windows;
  }
  EXPECT_EQ(windows, 1u) << text;
  EXPECT_EQ(text.find("AXDesktop"), std::string::npos);
  EXPECT_EQ(text.find("Pics"), std::string::npos);
  EXPECT_NE(text.find("\"Alpha.txt\""), std::string::npos);

  const std::vector<platform::Point> here = {{100, 112}};
  EXPECT_EQ(probe(runnable(output, scratch, "replay.json"), here), probe(kFinderScene, here));

  // Over another application's window nothing of Finder's is met: its application element alone.
  const std::string elsewhere = scratch.path() + "/elsewhere.json";
  ASSERT_EQ(record({"--point", "1300,560", elsewhere}, kFinderScene, scratch).status, 0);
  const json other = json::parse(readFile(elsewhere));
  EXPECT_EQ(other["recording"]["truncated"], false);
  EXPECT_FALSE(other["apps"][0]["ui"].contains("children")) << other["apps"][0]["ui"].dump();
  EXPECT_EQ(other["apps"][0]["ui"]["role"], "AXApplication");
}

TEST(RecordScene, RefusesWhatItCannotDoWithOneLineAndStatusTwo) {
  finderworlds::TempFolder scratch;
  const std::string noPermission = scratch.path() + "/no-permission.json";
  writeFile(noPermission, R"({"permissions": {"accessibility": false}})");
  const std::string noFinder = scratch.path() + "/no-finder.json";
  writeFile(noFinder, R"({"apps": [{"pid": 5, "bundleId": "com.example.other"}]})");
  const std::string existing = scratch.file("existing.json", "kept");
  struct Case {
    std::vector<std::string> args;
    std::string scene;
    int status;
    std::string says;
  };
  const std::string out = scratch.path() + "/out.json";
  const std::vector<Case> cases = {
      {{out}, noPermission, 2, "Accessibility permission is missing"},
      {{scratch.path() + "/missing/out.json"}, kFinderScene, 2, "cannot write"},
      {{scratch.path()}, kFinderScene, 2, "cannot write"},
      {{}, kFinderScene, 2, "no output file"},
      {{"--depth", "0", out}, kFinderScene, 2, "--depth expects a number from 1 to 200"},
      {{"--point", "12", out}, kFinderScene, 2, "--point expects X,Y"},
      {{"--frobnicate", out}, kFinderScene, 2, "unknown option"},
      {{out}, noFinder, 1, "Finder is not running"},
      {{existing}, noFinder, 1, "Finder is not running"},
  };
  for (const Case& c : cases) {
    const Recorded run = record(c.args, c.scene, scratch);
    EXPECT_EQ(run.status, c.status) << c.says;
    EXPECT_NE(run.error.find(c.says), std::string::npos) << run.error;
    EXPECT_EQ(run.error.rfind("vennick-record-scene: ", 0), 0u) << run.error;
    // Nothing is left behind, and a file that was there keeps what it held.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.says;
  }
  EXPECT_EQ(readFile(existing), "kept");
}

// ---- Paths under the recording's root ----------------------------------------------------------

TEST(RecordPaths, TheRootIsTheDeepestFolderHoldingEveryPath) {
  using vennick::record::PathMap;
  struct Case {
    std::vector<std::string> paths;
    std::string root;
  };
  const std::vector<Case> cases = {
      {{"/Users/al/Desktop", "/Users/al/Documents/Report.pdf"}, "/Users/al"},
      {{"/Users/al/Documents/a.txt", "/Users/al/Documents/b.txt"}, "/Users/al/Documents"},
      {{"/Users/al/Desktop", "/Volumes/Disk/x"}, "/"},
      {{"/Users/alice/x", "/Users/al/y"}, "/Users"},  // whole names, not prefixes of text
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathMap(c.paths, false, {}).root(), c.root);
  }
}

TEST(RecordPaths, PathsTitlesAndFileURLsAreWrittenUnderTheRoot) {
  vennick::record::PathMap map({"/Users/al/Desktop", "/Users/al/My Docs/a b.txt"}, false, {});
  struct Case {
    std::string text, written;
  };
  const std::vector<Case> cases = {
      {"/Users/al/My Docs", "$ROOT/My Docs"},
      {"/Users/al", "$ROOT"},
      {"/Users/albert/x", "/Users/albert/x"},  // outside the root
      {"file:///Users/al/My%20Docs/a%20b.txt", "file://$ROOT/My%20Docs/a%20b.txt"},
      {"file:///Users/al/My%20Docs/", "file://$ROOT/My%20Docs/"},
      {"file:///Applications/", "file:///Applications/"},
      {"https://example.com/Users/al", "https://example.com/Users/al"},
      {"Documents", "Documents"},
  };
  for (const Case& c : cases) EXPECT_EQ(map.text(c.text), c.written) << c.text;
  EXPECT_EQ(map.url(platform::Url{"file:///Users/al/Desktop/"}), "file://$ROOT/Desktop/");
}

TEST(RecordPaths, AnonymisingGivesOnePlaceholderPerNameAndKeepsExtensions) {
  vennick::record::PathMap map({"/Users/al/Desktop/Report.pdf", "/Users/al/Docs/Report.txt",
                                "/Users/al/Docs/name.txt", "/Users/al/Docs/ab.md"},
                               true, {"al"});
  const std::string report = map.name("Report.pdf");
  EXPECT_EQ(report.rfind("name-", 0), 0u);
  EXPECT_EQ(report.substr(report.size() - 4), ".pdf");
  // A name shown without its extension, the same stem with another extension, and the name in
  // a path, a URL, a longer text and a full-path title, all get the same placeholder.
  const std::string stem = report.substr(0, report.size() - 4);
  EXPECT_EQ(map.shownName("Report"), stem);
  EXPECT_EQ(map.name("Report.txt"), stem + ".txt");
  EXPECT_EQ(map.path("/Users/al/Desktop/Report.pdf"),
            "$ROOT/" + map.name("Desktop") + "/" + report);
  EXPECT_EQ(map.text("file:///Users/al/Docs/Report.txt"),
            "file://$ROOT/" + map.name("Docs") + "/" + stem + ".txt");
  EXPECT_EQ(map.text("Searching \u201cReport\u201d"), "Searching \u201c" + stem + "\u201d");
  // The user's name, given apart, is replaced too; a name shorter than three characters only as
  // a whole text; a placeholder is never replaced again (a file is called "name").
  EXPECT_EQ(map.text("al"), map.name("al"));
  EXPECT_EQ(map.text("label"), "label");
  EXPECT_EQ(map.text("ab"), map.name("ab"));
  EXPECT_EQ(map.text("Report, again"), stem + ", again");
  EXPECT_NE(map.text("a name"), "a name");
  // Any other name an item shows is replaced as a whole; plain text is kept.
  EXPECT_EQ(map.shownName("Gone.txt").substr(0, 5), "name-");
  EXPECT_EQ(map.text("list view"), "list view");
}

// ---- The recorder in this process, over a loaded scene ------------------------------------------

class RecorderTest : public ::testing::Test {
 protected:
  void load(const std::string& path, const std::function<void(json&)>& change = {}) {
    json scene = json::parse(readFile(path));
    if (change) change(scene);
    std::string error;
    auto world = sim::tryLoadScene(scene.dump(), "scene", &error);
    ASSERT_TRUE(world) << error;
    sim::setWorld(std::move(*world));
    sim::resetMessagingTimeout();
    root_ = sim::sceneRoot();
  }
  void TearDown() override {
    if (!root_.empty()) std::filesystem::remove_all(root_);
    sim::setTimeScale(1);
  }
  json recorded(const vennick::record::Options& options = {}) {
    std::string problem;
    const auto scene = vennick::record::recordScene(options, &problem);
    EXPECT_TRUE(scene) << problem;
    if (!scene) return json();
    json out = json::parse(scene->dump());
    out["recording"].erase("recordedAt");
    return out;
  }
  std::string root_;
};

std::vector<std::string> listing(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    out.push_back(entry.path().string() + " " +
                  std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(RecorderTest, OnlyReads) {
  load(kFinderScene);
  const std::vector<std::string> before = listing(root_);
  const int64_t calls = sim::readWorld([](sim::World& w) { return w.axCalls; });
  recorded();
  sim::readWorld([&](sim::World& w) {
    EXPECT_GT(w.axCalls, calls);
    EXPECT_TRUE(w.selectedWrites.empty());
    EXPECT_TRUE(w.pasteboard.empty());
    EXPECT_EQ(w.pasteboardClears, 0);
    EXPECT_TRUE(w.revealRequests.empty());
    EXPECT_TRUE(w.events.empty());
    EXPECT_EQ(w.screenRecordingRequests, 0);
    return 0;
  });
  EXPECT_EQ(listing(root_), before);
}

TEST_F(RecorderTest, ReadsOneByOneWhereTheMultipleReadIsMissingWithTheSameResult) {
  load(kFinderScene);
  const json batched = recorded();
  const int64_t batchedTrips = sim::readWorld([](sim::World& w) { return w.axRoundTrips; });
  TearDown();
  load(kFinderScene, [](json& s) { s["axMultipleNotImplemented"] = true; });
  const json single = recorded();
  const int64_t singleTrips = sim::readWorld([](sim::World& w) { return w.axRoundTrips; });
  EXPECT_EQ(single, batched);
  EXPECT_GT(singleTrips, batchedTrips * 2);
}

TEST_F(RecorderTest, AnApplicationThatDoesNotAnswerInTimeIsRecordedAsFailing) {
  // The icon view's window answers after 5 s, past the recorder's 2 s.
  load(kFinderScene, [](json& s) {
    s["timeScale"] = 0.01;
    s["apps"][0]["ui"]["children"][1]["delay"] = 5;
  });
  const json scene = recorded();
  const json& window = scene["apps"][0]["ui"]["children"][1];
  ASSERT_TRUE(window.contains("attributes")) << window.dump();
  EXPECT_EQ(window["attributes"]["AXRole"], json({{"failure", -25204}}));
  EXPECT_EQ(window["attributes"]["AXChildren"], json({{"failure", -25204}}));
  EXPECT_FALSE(window.contains("children"));
  // The windows after it are recorded as usual.
  EXPECT_EQ(scene["apps"][0]["ui"]["children"][2]["role"], "AXWindow");
  // One timeout for the element, not one per attribute: the element that does not answer costs
  // one call, where an answering window costs two and two more for each element below it.
  // Round trips to the elements: the position queries that find where hits stop are left out.
  const auto elementTrips = [] {
    return sim::readWorld(
        [](sim::World& w) { return w.axRoundTrips - int64_t(w.systemWideQueries.size()); });
  };
  const auto trips = [&] {
    const int64_t before = elementTrips();
    const json made = recorded();
    return std::pair{elementTrips() - before, made};
  };
  const int64_t slow = trips().first;
  TearDown();
  load(kFinderScene);
  const auto [quick, made] = trips();
  int64_t below = 0;
  std::function<void(const json&)> count = [&](const json& e) {
    for (const json& c : e.value("children", json::array())) {
      ++below;
      count(c);
    }
  };
  count(made["apps"][0]["ui"]["children"][1]);
  EXPECT_EQ(quick - slow, 2 + 2 * below - 1);
}

TEST_F(RecorderTest, BoundsCutTheTreeShortAndSaySo) {
  load(kFinderScene);
  vennick::record::Options few;
  few.maxElements = 10;
  const json small = recorded(few);
  EXPECT_EQ(small["recording"]["truncated"], true);
  size_t elements = 0;
  std::function<void(const json&)> count = [&](const json& e) {
    ++elements;
    for (const json& c : e.value("children", json::array())) count(c);
  };
  count(small["apps"][0]["ui"]);
  EXPECT_EQ(elements, 10u);

  vennick::record::Options shallow;
  shallow.maxDepth = 1;
  const json top = recorded(shallow);
  EXPECT_EQ(top["recording"]["truncated"], true);
  for (const json& child : top["apps"][0]["ui"]["children"]) {
    EXPECT_FALSE(child.contains("children")) << child.dump();
  }
  EXPECT_EQ(recorded()["recording"]["truncated"], false);
}

TEST_F(RecorderTest, WindowsAreNeutralWithoutScreenRecording) {
  load(kFinderScene, [](json& s) { s["permissions"]["screenRecording"] = false; });
  const json scene = recorded();
  EXPECT_EQ(scene["recording"]["colours"], "neutral");
  EXPECT_EQ(scene["permissions"]["screenRecording"], false);
  for (const json& w : scene["windows"]) EXPECT_EQ(w["color"], "#808080");
  TearDown();
  load(kFinderScene);
  const json coloured = recorded();
  EXPECT_EQ(coloured["recording"]["colours"], "screen");
  std::set<std::string> colours;
  for (const json& w : coloured["windows"]) colours.insert(w["color"].get<std::string>());
  EXPECT_TRUE(colours.contains("#F0F0F0"));    // the list view's window
  EXPECT_TRUE(colours.contains("#00000000"));  // the Dock's transparent full-screen window
}

// The element of a scene (or of its part) with that name, or nullptr.
json* named(json& value, const std::string& name) {
  if (value.is_object() && value.value("name", "") == name) return &value;
  if (!value.is_structured()) return nullptr;
  for (auto& member : value) {
    if (json* found = named(member, name)) return found;
  }
  return nullptr;
}

// A file-reference URL is recorded as the recorded file it refers to now, whatever its number;
// one whose file has gone, as the URL it is; an element listed only in AXContents is recorded
// below its scroll area. Recording the result again gives it back.
TEST_F(RecorderTest, ReferencesAreRecordedAsTheirFilesAndContentsBelowTheirScrollArea) {
  load(kFinderScene, [](json& s) {
    // The column's list is listed in its scroll area's AXContents alone, not in AXChildren.
    json* column = named(s, "column-window");
    std::function<json*(json&)> holder = [&](json& e) -> json* {
      for (json& child : e["children"]) {
        if (child.value("name", "") == "column") return &e;
        if (child.contains("children")) {
          if (json* found = holder(child)) return found;
        }
      }
      return nullptr;
    };
    json* scroll = holder(*column);
    (*scroll)["attributes"]["AXChildren"] = {{"elements", json::array()}};
    (*named(s, "icon-photo"))["url"] = {{"fileReference", "$ROOT/Pics/Photo.jpg"}};
    (*named(s, "icon-note"))["url"] = {{"fileReference", "$ROOT/Desktop/Desktop Note.txt"}};
    (*named(s, "text-two"))["url"] = {{"fileReference", "$ROOT/Cols/Two.txt"}};
  });
  // Behind Finder's back: one file renamed, one removed.
  std::filesystem::rename(root_ + "/Pics/Photo.jpg", root_ + "/Pics/Photo 2.jpg");
  std::filesystem::remove(root_ + "/Desktop/Desktop Note.txt");
  json scene = recorded();
  const auto urlOf = [&](const std::string& title) {
    json found;
    std::function<void(const json&)> look = [&](const json& e) {
      if (e.is_object() && (e.value("title", "") == title || e.value("value", "") == title)) {
        found = e.value("url", json());
      }
      if (e.is_structured()) {
        for (const json& member : e) look(member);
      }
    };
    look(scene["apps"]);
    return found;
  };
  EXPECT_EQ(urlOf("Photo.jpg"), json({{"fileReference", "$ROOT/Pics/Photo 2.jpg"}}));
  EXPECT_EQ(urlOf("Two.txt"), json({{"fileReference", "$ROOT/Cols/Two.txt"}}));
  const json gone = urlOf("Desktop Note.txt");
  ASSERT_TRUE(gone.is_string()) << gone;
  EXPECT_EQ(gone.get<std::string>().rfind("file:///.file/id=", 0), 0u) << gone;
  // The list is recorded below the scroll area, whose AXChildren is written as it answered.
  const std::string text = scene["apps"].dump();
  EXPECT_NE(text.find("\"AXChildren\":{\"elements\":[]}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Two.txt\""), std::string::npos);
  // The file a reference names is recorded under its new name.
  std::set<std::string> files;
  for (const json& f : scene["files"]) files.insert(f["path"].get<std::string>());
  EXPECT_TRUE(files.contains("$ROOT/Pics/Photo 2.jpg"));
  EXPECT_FALSE(files.contains("$ROOT/Pics/Photo.jpg"));

  // The recording loads, and recording it gives the same references back.
  TearDown();
  std::string error;
  auto world = sim::tryLoadScene(scene.dump(), "recording", &error);
  ASSERT_TRUE(world) << error;
  sim::setWorld(std::move(*world));
  sim::resetMessagingTimeout();
  root_ = sim::sceneRoot();
  json again = recorded();
  scene["recording"].erase("recordedAt");
  EXPECT_EQ(again["apps"], scene["apps"]);
  EXPECT_EQ(again["files"], scene["files"]);
}

// The scenes written by hand in the recorded form are what the recorder makes of them, key order
// included: recording one gives the same file back (but the time it was made).
TEST_F(RecorderTest, RecordedScenesAreWhatTheRecorderMakesOfThem) {
  const std::string folder = std::string(VENNICK_SOURCE_DIR) + "/tests/scenes/recorded";
  int scenes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".json" || entry.path().filename() == "probes.json") continue;
    ++scenes;
    load(path);
    std::string problem;
    auto made = vennick::record::recordScene({}, &problem);
    ASSERT_TRUE(made) << problem;
    auto written = vennick::record::Json::parse(readFile(path));
    (*made)["recording"]["recordedAt"] = written["recording"]["recordedAt"];
    EXPECT_EQ(*made, written) << path << "\nrecorded:\n" << made->dump(1);
    TearDown();
  }
  EXPECT_GE(scenes, 4);
}

}  // namespace
