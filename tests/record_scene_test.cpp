// The scene recorder, run as a program on the simulated desktop: a recording of a Finder scene
// loads and answers every probe as the scene it was made from; anonymising leaves no name behind
// and keeps placeholders consistent; a branch recording answers at its point; and the recorder
// refuses a missing permission, an unwritable output and bad options with status 2.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
#include "tools/record_scene/unicode/folding.h"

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

// Runs the recorder with the arguments on the scene, as a separate process; with
// `fileSizeLimit`, no file it writes may grow past that many bytes (writes past it fail, as on
// a full disk).
Recorded record(const std::vector<std::string>& args, const std::string& scene,
                const finderworlds::TempFolder& scratch,
                std::optional<rlim_t> fileSizeLimit = std::nullopt) {
  const std::string errorPath = scratch.path() + "/recorder.err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    if (fileSizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*fileSizeLimit, *fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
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
  EXPECT_EQ(linked, 6);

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

// The words of the hostile names below.
const std::vector<std::string> kPersonalWords = {
    "doe",    "hyde",  "jekyll", "hidden", "vault", "plan", "caf", "noir",
    "secret", "alpha", "ann",    "smith",  "lab",   "mr",   "dr",
};

// Where a folded text holds one of the words: empty when none.
std::string personalWordIn(const std::string& text) {
  std::string folded = vennick::record::foldedText(text);
  // Percent escapes decoded ("Hidden%20Vault"), letters only ("J.Doe", "Ann_Smith").
  std::string letters;
  for (size_t i = 0; i < folded.size(); ++i) {
    if (folded[i] == '%' && i + 2 < folded.size()) {
      i += 2;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(folded[i])) || (folded[i] & 0x80)) {
      letters += folded[i];
    }
  }
  for (const std::string& word : kPersonalWords) {
    // "mr"/"dr" as parts of longer words are ordinary ("address", "name"): only whole words.
    if (word.size() < 3) {
      const std::regex whole("(^|[^a-z])" + word + "($|[^a-z])");
      if (std::regex_search(folded, whole)) return word;
    } else if (letters.find(word) != std::string::npos) {
      return word;
    }
  }
  return "";
}

// A scene full of personal names: the user's home folder, folders and files named after people,
// rows that show names of files that are gone, a URL outside the recording's root, descriptions
// in another letter case and Unicode form, the user's name in an identifier.
const std::string kPersonalScene = R"({
  "os": "14.2",
  "displays": [ { "id": 1, "bounds": [0, 0, 1440, 900], "scale": 2 } ],
  "desktopFolder": "$ROOT/Ann Smith/Desktop",
  "files": [
    { "path": "$ROOT/Ann Smith/Desktop", "folder": true },
    { "path": "$ROOT/Ann Smith/Secret Project Alpha/Call with J. Doe" },
    { "path": "$ROOT/Ann Smith/Secret Project Alpha/Mr. Hyde" },
    { "path": "$ROOT/Ann Smith/Secret Project Alpha/Lab Notes.txt" },
    { "path": "$ROOT/Ann Smith/Secret Project Alpha/Caf\u00e9 Noir", "folder": true }
  ],
  "apps": [
    { "pid": 100, "bundleId": "com.apple.finder",
      "ui": { "title": "Finder", "children": [
        { "name": "window", "role": "AXWindow", "identifier": "FinderWindow",
          "title": "$ROOT/Ann Smith/Secret Project Alpha", "frame": [20, 40, 680, 400],
          "description": "secret project alpha", "children": [
          { "role": "AXOutline", "description": "list view", "identifier": "Ann Smith row",
            "frame": [20, 92, 680, 348], "children": [
            { "role": "AXRow", "frame": [20, 100, 680, 24], "children": [
              { "role": "AXTextField", "value": "Call with J. Doe", "frame": [44, 103, 270, 18] } ] },
            { "role": "AXRow", "frame": [20, 124, 680, 24], "children": [
              { "role": "AXTextField", "value": "Mr. Hyde", "frame": [44, 127, 270, 18] } ] },
            { "role": "AXRow", "frame": [20, 148, 680, 24], "children": [
              { "role": "AXTextField", "value": "Lab Notes backup for Dr Jekyll",
                "frame": [44, 151, 270, 18] } ] },
            { "role": "AXRow", "frame": [20, 172, 680, 24], "children": [
              { "role": "AXTextField", "value": "plan.txt", "description": "Cafe\u0301 Noir",
                "url": "file:///Volumes/Hidden%20Vault/plan.txt", "frame": [44, 175, 270, 18] } ] },
            { "role": "AXRow", "frame": [20, 196, 680, 24], "children": [
              { "role": "AXImage", "filename": "J.Doe", "description": "SECRET PROJECT ALPHA",
                "identifier": "AnnSmithRow", "frame": [24, 199, 16, 16] } ] }
          ] } ] } ] } }
  ],
  "windows": [ { "number": 2, "owner": 100, "bounds": [20, 40, 680, 400], "ui": "window" } ]
})";

// Every text of the recording but its header, identifiers included.
void allTexts(const json& value, std::vector<std::string>* out) {
  if (value.is_string()) {
    out->push_back(value);
  } else if (value.is_object()) {
    for (const auto& [k, child] : value.items()) {
      if (k != "recording") allTexts(child, out);
    }
  } else if (value.is_array()) {
    for (const json& child : value) allTexts(child, out);
  }
}

TEST(RecordScene, AnAnonymisedRecordingOfPersonalNamesHoldsNoneOfThem) {
  finderworlds::TempFolder scratch;
  const std::string scene = scratch.file("personal.json", kPersonalScene);
  const std::string plain = scratch.path() + "/plain.json";
  const std::string anonymous = scratch.path() + "/anonymous.json";
  // The plain recording holds every one of the names: the scene shows them all.
  ASSERT_EQ(record({plain}, scene, scratch).status, 0);
  std::vector<std::string> plainTexts;
  allTexts(json::parse(readFile(plain)), &plainTexts);
  std::set<std::string> found;
  for (const std::string& text : plainTexts) {
    std::string folded = vennick::record::foldedText(text);
    for (const std::string& word : kPersonalWords) {
      if (folded.find(word) != std::string::npos) found.insert(word);
    }
  }
  EXPECT_EQ(found, std::set<std::string>(kPersonalWords.begin(), kPersonalWords.end()));

  const Recorded run = record({"--anonymise", anonymous}, scene, scratch);
  ASSERT_EQ(run.status, 0) << run.error;
  const std::string text = readFile(anonymous);
  const json recording = json::parse(text);
  std::vector<std::string> texts;
  allTexts(recording, &texts);
  ASSERT_GT(texts.size(), 20u);
  for (const std::string& t : texts) EXPECT_EQ(personalWordIn(t), "") << "\"" << t << "\"";
  // The interface's words stay, and the recording loads as a scene.
  EXPECT_NE(text.find("\"list view\""), std::string::npos);
  EXPECT_NE(text.find("\"FinderWindow\""), std::string::npos);
  std::string error;
  EXPECT_TRUE(sim::parseScene(text, "anonymous.json", {"/private/root", 1}, &error).has_value())
      << error;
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

// The entries of a folder, by name.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    out.insert(entry.path().filename().string());
  return out;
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
    // Nothing is left behind, not even the file the recording was being written to, and a file
    // that was there keeps what it held.
    EXPECT_EQ(namesIn(scratch.path()),
              (std::set<std::string>{"no-permission.json", "no-finder.json", "existing.json",
                                     "recorder.err"}))
        << c.says;
  }
  EXPECT_EQ(readFile(existing), "kept");
}

// The output is made beside the target and put in its place when complete: a link there is
// replaced, never followed (a dangling one included), and the file it pointed at is untouched.
TEST(RecordScene, ALinkAtTheOutputPathIsReplacedNeverFollowed) {
  finderworlds::TempFolder scratch;
  const std::string precious = scratch.file("precious.txt", "precious");
  const std::string linked = scratch.path() + "/linked.json";
  ASSERT_EQ(::symlink(precious.c_str(), linked.c_str()), 0);
  const std::string absent = scratch.path() + "/absent.txt";
  const std::string dangling = scratch.path() + "/dangling.json";
  ASSERT_EQ(::symlink(absent.c_str(), dangling.c_str()), 0);
  for (const std::string& output : {linked, dangling}) {
    const Recorded run = record({output}, kFinderScene, scratch);
    ASSERT_EQ(run.status, 0) << run.error;
    struct stat written {};
    ASSERT_EQ(::lstat(output.c_str(), &written), 0);
    EXPECT_TRUE(S_ISREG(written.st_mode)) << output;
    EXPECT_EQ(json::parse(readFile(output))["recording"]["tool"], "vennick-record-scene");
  }
  EXPECT_EQ(readFile(precious), "precious");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(absent)));
  // Nothing else was made.
  EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"precious.txt", "linked.json",
                                                            "dangling.json", "recorder.err"}));
}

// A write that fails part way (the disk full; here, the file-size limit reached) leaves the old
// recording as it was and nothing beside it.
TEST(RecordScene, AFailedWriteLeavesTheOldFileAndNothingElse) {
  finderworlds::TempFolder scratch;
  const std::string old = scratch.file("old.json", "the old recording");
  ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
  const Recorded full = record({old}, kFinderScene, scratch, 4096);
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.error,
            "vennick-record-scene: cannot write " + old + ": " + std::strerror(EFBIG) + "\n");
  EXPECT_EQ(readFile(old), "the old recording");
  EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"old.json", "recorder.err"}));
  // Without the limit it is replaced, and keeps its permissions.
  ASSERT_EQ(record({old}, kFinderScene, scratch).status, 0);
  EXPECT_EQ(json::parse(readFile(old))["recording"]["tool"], "vennick-record-scene");
  struct stat written {};
  ASSERT_EQ(::stat(old.c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 0777, 0640u);
  EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"old.json", "recorder.err"}));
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
  // Text that holds a name is replaced whole, never in part.
  EXPECT_EQ(map.text("Searching \u201cReport\u201d"), map.name("Searching \u201cReport\u201d"));
  // The user's name, given apart, is replaced too; a name shorter than three characters only as
  // a whole text; a placeholder is never replaced again (a file is called "name").
  EXPECT_EQ(map.text("al"), map.name("al"));
  EXPECT_EQ(map.text("label"), "label");
  EXPECT_EQ(map.text("ab"), map.name("ab"));
  EXPECT_EQ(map.text("Report, again").rfind("name-", 0), 0u);
  EXPECT_NE(map.text("a name"), "a name");
  // Any other name an item shows is replaced as a whole; plain text is kept.
  EXPECT_EQ(map.shownName("Gone.txt").substr(0, 5), "name-");
  EXPECT_EQ(map.text("list view"), "list view");
}

// Hostile names, as the recorder meets them in paths, shown names, descriptions, identifiers,
// help texts and URLs: none of their words survives in any letter case or Unicode form, and what
// is not a real extension is not kept as one.
TEST(RecordPaths, AnonymisingLeavesNoPersonalNameInAnyFormOrPlace) {
  const std::string nfd = "Cafe\u0301 Noir";
  vennick::record::PathMap map(
      {"/Users/Ann Smith/Secret Project Alpha/Call with J. Doe",
       "/Users/Ann Smith/Secret Project Alpha/Mr. Hyde", "/Users/Ann Smith/Caf\u00e9 Noir/menu.pdf",
       "/Users/Ann Smith/Lab Notes.txt", "/Users/Ann Smith/Desktop"},
      true, {"Ann Smith"});
  const std::regex placeholder("name-[0-9]+");
  const std::regex placeholderWithExtension("name-[0-9]+\\.[a-z]+");
  struct Case {
    const char* where;
    std::string text;
    std::string written;  // what it must become, as a pattern
  };
  using vennick::record::PathMap;
  const std::vector<Case> cases = {
      // Shown names (titles, values, file names): whole, an extension only when real.
      {"value", "Call with J. Doe", "name-[0-9]+"},
      {"value", "Mr. Hyde", "name-[0-9]+"},
      {"value", "J.Doe", "name-[0-9]+"},
      {"title", "Lab Notes backup for Dr Jekyll", "name-[0-9]+"},
      {"title", "Lab Notes.txt", "name-[0-9]+\\.txt"},
      {"filename", nfd + ".pdf", "name-[0-9]+\\.pdf"},
      {"value", "secret PROJECT alpha", "name-[0-9]+"},
      // Paths and URLs, inside the root and outside it, the scheme kept.
      {"path", "/Users/Ann Smith/Secret Project Alpha/Mr. Hyde", "\\$ROOT/name-[0-9]+/name-[0-9]+"},
      {"path", "/Volumes/Hidden Vault/plan.txt", "/name-[0-9]+/name-[0-9]+/name-[0-9]+\\.txt"},
      {"url", "file:///Volumes/Hidden%20Vault/plan.txt",
       "file:///name-[0-9]+/name-[0-9]+/name-[0-9]+\\.txt"},
      {"url", "file:///Volumes/Hidden%20Vault/", "file:///name-[0-9]+/name-[0-9]+/"},
      {"url", "https://ann-smith.example/Mr.%20Hyde?who=Jekyll#Doe",
       "https://name-[0-9]+\\.example/name-[0-9]+\\?name-[0-9]+#name-[0-9]+"},
      {"url", "mailto:ann.smith@example.com", "mailto:name-[0-9]+\\.com"},
      // Descriptions, identifiers, help: replaced whole when they hold a name in any form.
      {"description", "Photos from " + nfd, "name-[0-9]+"},
      {"description", "SECRET PROJECT ALPHA", "name-[0-9]+"},
      {"description", "Notes for secret project alpha", "name-[0-9]+"},
      {"description", "Saved in /Volumes/Hidden Vault", "name-[0-9]+"},
      {"description", "see file:///Volumes/Hidden%20Vault/plan.txt", "name-[0-9]+\\.txt"},
      {"identifier", "Ann Smith row", "name-[0-9]+"},
      {"identifier", "AnnSmithRow", "name-[0-9]+"},
      {"identifier", "row_ann_smith", "name-[0-9]+"},
      {"help", "Shared by J. Doe", "name-[0-9]+"},
      {"help", "Ask Mr. Hyde", "name-[0-9]+"},
      // The interface's own words stay.
      {"description", "list view", "list view"},
      {"identifier", "PreviewPane", "PreviewPane"},
  };
  for (const Case& c : cases) {
    const std::string where = c.where;
    std::string written;
    if (where == "url") {
      written = map.url(platform::Url{c.text});
      EXPECT_EQ(map.text(c.text), written) << c.text;
    } else if (where == "path") {
      written = map.text(c.text);
    } else if (where == "value" || where == "title" || where == "filename") {
      written = map.shownName(c.text);
    } else {
      written = map.text(c.text);
    }
    EXPECT_TRUE(std::regex_match(written, std::regex(c.written)))
        << c.where << " \"" << c.text << "\" became \"" << written << "\"";
    EXPECT_EQ(personalWordIn(written), "") << c.where << " \"" << c.text << "\" → " << written;
  }
  // The same name in either Unicode form has one placeholder.
  EXPECT_EQ(map.name(nfd), map.name("Caf\u00e9 Noir"));
  EXPECT_TRUE(std::regex_match(map.name("archive.tar.gz"), placeholderWithExtension));
  EXPECT_TRUE(std::regex_match(map.name("Mr. Hyde"), placeholder));
}

// Two rules a description needs: the folders above the recording's root are as personal as those
// below it, though no recorded name and no user's name holds them (a volume named after a
// client); and a name of three characters is found inside a word, as longer ones are.
TEST(RecordPaths, FoldersAboveTheRootAndThreeLetterNamesInsideWordsAreHidden) {
  using vennick::record::PathMap;
  PathMap vault({"/Volumes/Client Vault/Cases/a.txt", "/Volumes/Client Vault/Cases/b.txt"}, true,
                {});
  ASSERT_EQ(vault.root(), "/Volumes/Client Vault/Cases");
  PathMap doe({"/Users/al/Docs/Doe.txt", "/Users/al/Docs/Report.txt"}, true, {});
  const struct {
    PathMap* map;
    std::string text;
    bool replaced;
  } cases[] = {
      {&vault, "Backups of Client Vault", true},
      {&vault, "clientvault-sync", true},
      {&vault, "VAULT", true},
      {&vault, "list view", false},
      {&doe, "DoeFamilyPhotos", true},
      {&doe, "photos_by_doe", true},
      {&doe, "list view", false},
  };
  const std::regex placeholder("name-[0-9]+");
  for (const auto& c : cases) {
    const std::string written = c.map->text(c.text);
    if (c.replaced) {
      EXPECT_TRUE(std::regex_match(written, placeholder)) << c.text << " became " << written;
    } else {
      EXPECT_EQ(written, c.text);
    }
  }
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
    // Taken at once: the first setWorld of the process loads its own world first, whose root
    // then becomes the latest one (and goes with the process).
    root_ = sim::sceneRoot();
    sim::setWorld(std::move(*world));
    sim::resetMessagingTimeout();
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
  // Each element costs at least one round trip more (its attributes' settability is asked one
  // by one either way).
  int64_t elements = 0;
  std::function<void(const json&)> count = [&](const json& e) {
    ++elements;
    for (const json& c : e.value("children", json::array())) count(c);
  };
  count(single["apps"][0]["ui"]);
  EXPECT_GE(singleTrips - batchedTrips, elements);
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
  // one call, where an answering window costs two and two more for each element below it, and
  // one question per recorded attribute each of them answers, whether it may be written.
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
  int64_t questions = 0;
  std::function<void(int)> ask = [&](int node) {
    std::vector<std::string> names;
    platform::AXUIElementCopyAttributeNames(finderworlds::elementOf(node), &names);
    for (const std::string& name : names) {
      questions += std::count(vennick::record::kRecordedAttributes.begin(),
                              vennick::record::kRecordedAttributes.end(), name);
    }
    for (int child : sim::readWorld([&](sim::World& w) { return w.nodes.at(node).children; })) {
      ask(child);
    }
  };
  ask(sim::sceneElementId("icon-window"));
  const auto [quick, made] = trips();
  int64_t below = 0;
  std::function<void(const json&)> count = [&](const json& e) {
    for (const json& c : e.value("children", json::array())) {
      ++below;
      count(c);
    }
  };
  count(made["apps"][0]["ui"]["children"][1]);
  EXPECT_EQ(quick - slow, 2 + 2 * below - 1 + questions);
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

// Where the world lets a selection attribute (or a name) be written: the role, frame and
// attribute of every such element, as Finder would be asked.
std::set<std::string> writable() {
  std::set<std::string> out;
  const auto nodes = sim::readWorld([](sim::World& w) { return w.nodes; });
  for (const auto& [id, node] : nodes) {
    const platform::AXUIElement element = finderworlds::elementOf(id);
    for (const char* attribute :
         {"AXSelected", "AXSelectedChildren", "AXSelectedRows", "AXValue"}) {
      bool settable = false;
      platform::AXUIElementIsAttributeSettable(element, attribute, &settable);
      if (!settable) continue;
      const platform::Rect f = node.frame.value_or(platform::Rect{});
      out.insert(node.role + json({f.x, f.y, f.width, f.height}).dump() + " " + attribute);
    }
  }
  return out;
}

// What Finder lets be written is recorded on each element (asked for every attribute recorded),
// and nothing else is: a recording lets exactly that be written, also where Finder's defaults in
// the simulator would say otherwise (a row whose flag may not be written).
TEST_F(RecorderTest, RecordsWhatFinderLetsBeWrittenAndNothingElse) {
  load(kFinderScene, [](json& s) {
    (*named(s, "row-beta"))["settable"] = {{"AXSelected", false}};
    (*named(s, "text-alpha"))["settable"] = {{"AXValue", true}};
  });
  const std::set<std::string> original = writable();
  const json scene = recorded();
  EXPECT_EQ(scene["recording"]["format"], 2);
  EXPECT_EQ(scene["settableDefaults"], false);
  // The element of that role and frame in the recording.
  const auto recordedAt = [&](const std::string& role, const json& frame) {
    json found;
    std::function<void(const json&)> look = [&](const json& e) {
      if (e.is_object() && e.value("role", "") == role && e.value("frame", json()) == frame) {
        found = e;
      }
      if (e.is_structured()) {
        for (const json& member : e) look(member);
      }
    };
    look(scene["apps"]);
    return found;
  };
  const struct {
    const char* what;
    std::string role;
    json frame;
    json settable;  // null: none
  } cases[] = {
      {"a row", "AXRow", {20, 100, 680, 24}, {{"AXSelected", true}}},
      {"a row Finder does not let be selected", "AXRow", {20, 124, 680, 24}, nullptr},
      {"the outline", "AXOutline", {20, 92, 680, 348}, {{"AXSelectedRows", true}}},
      {"a name field that may be renamed", "AXTextField", {44, 103, 270, 18}, {{"AXValue", true}}},
      {"the icon view's collection", "AXList", {720, 92, 700, 348}, {{"AXSelectedChildren", true}}},
      {"an icon's image", "AXImage", {740, 110, 76, 72}, nullptr},
      {"a column's list", "AXList", {20, 512, 220, 368}, nullptr},
      {"the Desktop's group", "AXGroup", {0, 0, 1440, 900}, {{"AXSelectedChildren", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json element = recordedAt(c.role, c.frame);
    ASSERT_TRUE(element.is_object());
    EXPECT_EQ(element.value("settable", json()), c.settable);
  }
  // A row's flag is recorded with its value.
  EXPECT_EQ(recordedAt("AXRow", {20, 100, 680, 24})["attributes"]["AXSelected"], false);

  // Loaded, the recording lets exactly what the scene let be written.
  TearDown();
  std::string error;
  auto world = sim::tryLoadScene(scene.dump(), "recording", &error);
  ASSERT_TRUE(world) << error;
  root_ = sim::sceneRoot();
  sim::setWorld(std::move(*world));
  sim::resetMessagingTimeout();
  EXPECT_EQ(writable(), original);
  EXPECT_TRUE(original.contains("AXRow[20.0,100.0,680.0,24.0] AXSelected"));
}

// An AXURL given as text is recorded as text: a path URL as its text under $ROOT, a reference
// to a recorded file as {"fileReferenceText": ...} (the file it refers to now, as text that spells
// a reference of the simulator's own when loaded), a reference whose file is gone as it came;
// anonymised too. The recording answers as the scene does.
TEST_F(RecorderTest, AURLGivenAsTextIsRecordedAsText) {
  const auto asText = [](json& element, const std::string& path) {
    element.erase("url");
    element["attributes"]["AXURL"] = {{"fileReferenceText", path}};
  };
  for (const bool anonymise : {false, true}) {
    SCOPED_TRACE(anonymise ? "anonymised" : "plain");
    load(kFinderScene, [&](json& s) {
      asText(*named(s, "icon-photo"), "$ROOT/Pics/Photo.jpg");
      asText(*named(s, "icon-note"), "$ROOT/Desktop/Desktop Note.txt");
    });
    // Behind Finder's back: one file renamed, one removed.
    std::filesystem::rename(root_ + "/Pics/Photo.jpg", root_ + "/Pics/Photo 2.jpg");
    std::filesystem::remove(root_ + "/Desktop/Desktop Note.txt");
    vennick::record::Options options;
    options.anonymise = anonymise;
    const json scene = recorded(options);
    const auto urlOf = [&](const json& frame) {
      json found;
      std::function<void(const json&)> look = [&](const json& e) {
        if (e.is_object() && e.value("role", "") == "AXImage" && e.value("frame", json()) == frame)
          found = e["attributes"].value("AXURL", json());
        if (e.is_structured()) {
          for (const json& member : e) look(member);
        }
      };
      look(scene["apps"]);
      return found;
    };
    const json scan = urlOf({840, 110, 76, 72});
    const json photo = urlOf({740, 110, 76, 72});
    const json gone = urlOf({1340, 700, 76, 96});
    ASSERT_TRUE(scan.is_string()) << scan;
    ASSERT_TRUE(photo.is_object()) << photo;
    ASSERT_TRUE(gone.is_string()) << gone;
    const std::string photoPath = photo.value("fileReferenceText", "");
    if (anonymise) {
      EXPECT_EQ(scan.get<std::string>().rfind("file://$ROOT/", 0), 0u) << scan;
      EXPECT_TRUE(std::regex_match(photoPath, std::regex(R"(\$ROOT/name-[0-9]+/name-[0-9]+\.jpg)")))
          << photoPath;
      EXPECT_EQ(gone.get<std::string>().find("Note"), std::string::npos) << gone;
    } else {
      EXPECT_EQ(scan, "file://$ROOT/Pics/Scan%201.pdf");
      EXPECT_EQ(photoPath, "$ROOT/Pics/Photo 2.jpg");
      EXPECT_EQ(gone.get<std::string>().rfind("file:///.file/id=", 0), 0u) << gone;
    }
    // The recording finds the renamed file, whatever its name there, and the scan.
    finderworlds::TempFolder scratch;
    const std::string path = scratch.path() + "/recording.json";
    writeFile(path, scene.dump());
    const std::vector<json> answers =
        probe(runnable(path, scratch, "replay.json"), {{778, 146}, {878, 146}});
    ASSERT_EQ(answers.size(), 2u);
    std::set<std::string> files;
    for (const json& f : scene["files"]) files.insert(f["path"].get<std::string>());
    for (const json& answer : answers) {
      ASSERT_EQ(answer.value("type", ""), "trigger") << answer;
      EXPECT_TRUE(files.contains(answer["path"].get<std::string>())) << answer;
    }
    if (!anonymise) {
      EXPECT_EQ(answers[0]["path"], "$ROOT/Pics/Photo 2.jpg");
    }
    TearDown();
    root_.clear();
  }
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
