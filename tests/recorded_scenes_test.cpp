// Recorded Finder scenes as tests: every scene in tests/scenes/recorded loads in the simulator, and
// the probe table beside them (probes.json) holds the answer the built helper must send for a
// `probe` at each point. A new recording joins by adding its file and its rows to the table.
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/control.h"
#include "tests/support/helper_process.h"
#include "tests/support/json_line.h"

namespace {

using nlohmann::json;

constexpr double kTimeout = 30;  // real seconds; reached only when something hangs

const std::string& recordedFolder() {
  static const std::string folder = std::string(VENNICK_SOURCE_DIR) + "/tests/scenes/recorded";
  return folder;
}
constexpr const char* kTable = "probes.json";

// The scene files of the folder, by name: every JSON file but the probe table.
std::vector<std::string> sceneFiles() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(recordedFolder(), error)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".json" && name != kTable) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One row of the table: a scene, a point, and the answer the helper must send there. "$ROOT" in
// the answer's texts stands for the scene's private root. Control-channel requests, when given,
// change the world between loading and the probe. A known difference says how the helper
// departs from the answer; such a row is reported as skipped while the helper still differs.
struct Probe {
  std::string scene;
  json point;
  json expect;
  std::string why;
  std::string knownDifference;
  std::vector<std::string> control;  // control-channel requests made before the probe
  std::string testName;
};

// Test output names a row by its scene and point.
void PrintTo(const Probe& probe, std::ostream* out) {
  *out << probe.scene << " at " << probe.point.dump();
}

// The table, or why it cannot be read.
struct Table {
  std::vector<Probe> probes;
  std::string problem;
};

Table readTable() {
  Table table;
  std::ifstream in(recordedFolder() + "/" + kTable);
  const json doc = json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("probes") ||
      !doc["probes"].is_array()) {
    table.problem = std::string(kTable) + " is not an object with a \"probes\" array";
    return table;
  }
  std::map<std::string, int> uses;  // test names given so far
  for (size_t i = 0; i < doc["probes"].size(); ++i) {
    const json& row = doc["probes"][i];
    const std::string at = std::string(kTable) + ": row " + std::to_string(i + 1);
    if (!row.is_object() || !row.contains("scene") || !row["scene"].is_string() ||
        !row.contains("point") || !row["point"].is_array() || row["point"].size() != 2 ||
        !row["point"][0].is_number() || !row["point"][1].is_number() || !row.contains("expect") ||
        !row["expect"].is_object() || !row["expect"].contains("type")) {
      table.problem = at + ": needs \"scene\", \"point\" [x, y] and an \"expect\" message";
      return table;
    }
    Probe probe;
    probe.scene = row["scene"];
    probe.point = row["point"];
    probe.expect = row["expect"];
    probe.why = row.value("why", "");
    probe.knownDifference = row.value("knownDifference", "");
    if (row.contains("control")) {
      if (!row["control"].is_array() || !std::all_of(row["control"].begin(), row["control"].end(),
                                                     [](const json& r) { return r.is_string(); })) {
        table.problem = at + ": \"control\" is an array of control-channel requests";
        return table;
      }
      probe.control = row["control"].get<std::vector<std::string>>();
    }
    // "list-view.json" at (480, 366) becomes list_view_480_366.
    std::string name = probe.scene.substr(0, probe.scene.rfind(".json")) + "_" +
                       probe.point[0].dump() + "_" + probe.point[1].dump();
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    if (const int n = ++uses[name]; n > 1) name += "_" + std::to_string(n);
    probe.testName = name;
    table.probes.push_back(std::move(probe));
  }
  return table;
}

const Table& table() {
  static const Table t = readTable();
  return t;
}

// Every text in the value with "$ROOT" replaced by the root.
json withRoot(json value, const std::string& root) {
  if (value.is_string()) {
    std::string text = value;
    for (size_t at = text.find("$ROOT"); at != std::string::npos;
         at = text.find("$ROOT", at + root.size())) {
      text.replace(at, 5, root);
    }
    return text;
  }
  if (value.is_structured()) {
    for (auto& member : value) member = withRoot(member, root);
  }
  return value;
}

// The built helper on one scene file, with its control channel and its temporary files in a
// private folder that is removed at the end.
class SceneSession {
 public:
  explicit SceneSession(const std::string& sceneFile) {
    std::string name =
        (std::filesystem::temp_directory_path() / "vennick-recorded-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) folder_ = name;
    socket_ = folder_ + "/control/socket";
    helper_ = std::make_unique<testsupport::HelperProcess>(
        std::vector<std::pair<std::string, std::string>>{
            {"VENNICK_SIM_SCENE", recordedFolder() + "/" + sceneFile},
            {"VENNICK_SIM_CONTROL", socket_},
            {"TMPDIR", folder_}});
  }
  ~SceneSession() {
    helper_.reset();
    if (folder_.empty()) return;
    // The helper's scene root lies in the folder, and its watcher removes it as the helper ends:
    // a removal that meets entries vanishing under it stops with an error, so it is tried again
    // until the folder is gone.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code error;
    while (std::filesystem::exists(folder_, error) && std::chrono::steady_clock::now() < giveUp) {
      std::filesystem::remove_all(folder_, error);
      if (error) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(std::filesystem::exists(folder_)) << folder_;
  }

  testsupport::HelperProcess& helper() { return *helper_; }

  // The next message on standard output; null when none came in time or it is no JSON.
  json next() {
    const auto line = helper_->readLine(kTimeout);
    if (!line) return json();
    return testsupport::parseJsonLine(*line).value_or(json());
  }

  // The scene's private root, from the control channel; empty when it cannot be had.
  std::string root() {
    const std::string reply = control("root");
    return reply.rfind("ok ", 0) == 0 ? reply.substr(3) : "";
  }

  // One control-channel request; its reply line, empty when there is none.
  std::string control(const std::string& request) {
    auto client = sim::ControlClient::connect(socket_, kTimeout);
    if (!client) return "";
    return client->request(request, kTimeout).value_or("");
  }

  // The answer to a probe: the next `miss`, `trigger` or `error` (status lines are passed over).
  json probe(const json& point) {
    helper_->writeLine("probe " + point[0].dump() + " " + point[1].dump());
    for (;;) {
      json message = next();
      if (message.is_null()) return message;
      const std::string type = message.value("type", "");
      if (type == "miss" || type == "trigger" || type == "error") return message;
    }
  }

 private:
  std::string folder_, socket_;
  std::unique_ptr<testsupport::HelperProcess> helper_;
};

// ---- The table itself -----------------------------------------------------------------------

TEST(RecordedSceneTable, ReadsAndCoversEverySceneOfTheFolder) {
  ASSERT_EQ(table().problem, "");
  const auto scenes = sceneFiles();
  ASSERT_FALSE(scenes.empty()) << "no scene in " << recordedFolder();
  std::map<std::string, int> rows;
  for (const Probe& probe : table().probes) ++rows[probe.scene];
  for (const std::string& scene : scenes) {
    EXPECT_GT(rows[scene], 0) << scene << " has no row in " << kTable;
  }
  // A row for a scene that is not there would test nothing.
  for (const auto& [scene, count] : rows) {
    EXPECT_TRUE(std::find(scenes.begin(), scenes.end(), scene) != scenes.end())
        << kTable << " has " << count << " rows for " << scene << ", which is not in the folder";
  }
}

// ---- Every scene loads ----------------------------------------------------------------------

class RecordedScene : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordedScene, LoadsAndTheHelperSaysReady) {
  SceneSession session(GetParam());
  const json first = session.next();
  ASSERT_EQ(first, json({{"type", "ready"}}))
      << GetParam() << ": " << session.helper().readErrorLine(1).value_or("(nothing on stderr)");
  EXPECT_NE(session.root(), "");
}

// ---- The recorded form ----------------------------------------------------------------------

using Ordered = nlohmann::ordered_json;

// Whether the object's keys are among `order` and come in that order.
bool keysInOrder(const Ordered& object, const std::vector<std::string>& order) {
  auto next = order.begin();
  for (const auto& [key, value] : object.items()) {
    next = std::find(next, order.end(), key);
    if (next == order.end()) return false;
    ++next;
  }
  return true;
}

// What departs from the form the recorder writes: keys in their fixed order, elements named "eN"
// by their place in depth-first order exactly when something refers to them, windows whose
// element has the window's bounds, files sorted by path under $ROOT, Finder first among the apps
// and the others in the order their first window appears.
std::vector<std::string> departuresFromTheForm(const Ordered& scene) {
  std::vector<std::string> found;
  const std::vector<std::string> top = {
      "recording",     "os",    "permissions",      "appearance", "displays", "mainDisplay",
      "desktopFolder", "files", "settableDefaults", "apps",       "windows"};
  std::vector<std::string> keys;
  for (const auto& [key, value] : scene.items()) keys.push_back(key);
  if (keys != top) found.push_back("top-level keys differ from the recorded form's");
  if (!scene.contains("apps") || !scene.contains("windows") || !scene.contains("files")) {
    return found;
  }

  const std::vector<std::string> elementKeys = {
      "name",  "role",     "subrole",  "identifier", "description",
      "title", "value",    "filename", "document",   "url",
      "frame", "hitStops", "settable", "attributes", "children"};
  int count = 0;
  std::map<std::string, const Ordered*> named;
  std::set<std::string> referred;
  const auto walk = [&](const auto& self, const Ordered& element) -> void {
    const std::string place = "element " + std::to_string(++count);
    if (!keysInOrder(element, elementKeys)) found.push_back(place + ": keys out of order");
    if (element.contains("name")) {
      if (element["name"] != "e" + std::to_string(count)) {
        found.push_back(place + " is named " + element["name"].dump());
      }
      named[element["name"]] = &element;
    }
    const Ordered attributes = element.value("attributes", Ordered::object());
    for (const auto& [attribute, value] : attributes.items()) {
      if (value.is_object() && value.contains("element")) referred.insert(value["element"]);
      if (value.is_object() && value.contains("elements")) {
        for (const auto& name : value["elements"]) referred.insert(name);
      }
    }
    if (!element.contains("children")) return;
    for (const auto& child : element["children"]) self(self, child);
  };
  for (const auto& app : scene["apps"]) {
    if (!keysInOrder(app, {"pid", "bundleId", "ui"})) found.push_back("app keys out of order");
    if (app.contains("ui")) walk(walk, app["ui"]);
  }

  std::vector<Ordered> owners;  // in the order their first window appears
  for (const auto& window : scene["windows"]) {
    const std::string place = "window " + window.value("number", Ordered()).dump();
    if (!keysInOrder(window, {"number", "owner", "bounds", "alpha", "layer", "color", "ui",
                              "ignoresPointer"})) {
      found.push_back(place + ": keys out of order");
    }
    if (std::find(owners.begin(), owners.end(), window["owner"]) == owners.end()) {
      owners.push_back(window["owner"]);
    }
    if (!window.contains("ui")) continue;
    referred.insert(window["ui"]);
    const auto it = named.find(window["ui"]);
    if (it == named.end() || it->second->value("frame", Ordered()) != window["bounds"]) {
      found.push_back(place + ": its element is missing or has other bounds");
    }
  }
  std::set<std::string> names;
  for (const auto& [name, element] : named) names.insert(name);
  if (names != referred) found.push_back("the named elements are not the ones referred to");

  const auto& apps = scene["apps"];
  if (apps.empty() || apps[0].value("bundleId", "") != "com.apple.finder") {
    found.push_back("Finder is not the first app");
  } else {
    std::vector<Ordered> others;
    for (const auto& owner : owners) {
      if (owner != apps[0]["pid"]) others.push_back(owner);
    }
    std::vector<Ordered> listed;
    for (size_t i = 1; i < apps.size(); ++i) listed.push_back(apps[i]["pid"]);
    if (listed != others) found.push_back("apps are not in the order of their first window");
  }

  std::string previous;
  for (const auto& file : scene["files"]) {
    const std::string path = file.value("path", "");
    if (path.rfind("$ROOT/", 0) != 0) found.push_back(path + ": not under $ROOT");
    if (path <= previous) found.push_back(path + ": files not sorted by path");
    if (!keysInOrder(file, {"path", "folder", "extensionHidden", "displayName"})) {
      found.push_back(path + ": keys out of order");
    }
    previous = path;
  }
  return found;
}

TEST_P(RecordedScene, IsInTheRecordedForm) {
  std::ifstream in(recordedFolder() + "/" + GetParam());
  const Ordered scene = Ordered::parse(in, nullptr, false);
  ASSERT_TRUE(scene.is_object()) << GetParam() << " is no JSON object";
  for (const std::string& departure : departuresFromTheForm(scene)) {
    ADD_FAILURE() << GetParam() << ": " << departure;
  }
}

INSTANTIATE_TEST_SUITE_P(Folder, RecordedScene, ::testing::ValuesIn(sceneFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.rfind(".json"));
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// ---- The probes -----------------------------------------------------------------------------

class RecordedProbe : public ::testing::TestWithParam<Probe> {};

TEST_P(RecordedProbe, GivesTheAnswerOfTheTable) {
  const Probe& probe = GetParam();
  SCOPED_TRACE(probe.scene + " at " + probe.point.dump() + ": " + probe.why);
  SceneSession session(probe.scene);
  ASSERT_EQ(session.next(), json({{"type", "ready"}}));
  const std::string root = session.root();
  ASSERT_NE(root, "");

  // What changes after the scene loaded (a file renamed or removed behind Finder's back).
  for (const std::string& request : probe.control) {
    const std::string reply = session.control(request);
    ASSERT_EQ(reply.rfind("ok", 0), 0u) << request << " -> " << reply;
  }
  json answer = session.probe(probe.point);
  ASSERT_TRUE(answer.is_object()) << "no answer";
  if (answer.value("type", "") == "trigger") {
    // Where the backdrop went is the helper's business; that it names a file is the host's.
    EXPECT_TRUE(answer.contains("shot") && answer["shot"].is_string() &&
                !answer["shot"].get<std::string>().empty())
        << answer;
    answer.erase("shot");
  }
  const json expected = withRoot(probe.expect, root);
  if (!probe.knownDifference.empty()) {
    if (answer == expected) {
      FAIL() << "the helper now gives the table's answer: drop the row's knownDifference ("
             << probe.knownDifference << ")";
    }
    GTEST_SKIP() << "known difference: " << probe.knownDifference << "; expected "
                 << expected.dump() << ", got " << answer.dump();
  }
  EXPECT_EQ(answer, expected) << "root " << root;
}

INSTANTIATE_TEST_SUITE_P(Table, RecordedProbe, ::testing::ValuesIn(table().probes),
                         [](const ::testing::TestParamInfo<Probe>& info) {
                           return info.param.testName;
                         });

}  // namespace
