// The scene loader and the control channel's request parser, in process: what a scene builds,
// the place and expectation named for a bad one, the placeholders, and malformed requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/desktop.h"
#include "platform/sim/control.h"
#include "platform/sim/scene.h"
#include "platform/sim/sim.h"
#include "platform/url.h"

namespace {

// The root holds a space so that the two ways of writing it can be told apart: a plain path keeps
// the space, a file URL must turn it into %20. 777 is the pid that "$PARENT" becomes.
const sim::SceneContext kContext{"/private/root dir", 777};

// Parses a scene that must be refused and hands back the message. EXPECT records a failure without
// stopping, so if the scene is accepted the caller still gets whatever is in the string and its
// own comparison runs as well.
std::string errorOf(const std::string& text) {
  std::string error;
  EXPECT_FALSE(sim::parseScene(text, "s.json", kContext, &error).has_value()) << text;
  return error;
}

TEST(SceneTest, ABadSceneNamesTheFileThePlaceAndWhatWasExpected) {
  static const struct {
    const char* scene;
    // Compared as a prefix, so a row may stop early where the rest of the wording is not pinned
    // down.
    const char* message;
  } cases[] = {
      {"[]", "s.json: /: expected an object"},
      {"{\"windows\": [{}, {}, {\"bounds\": [1, 2, 3]}]}",
       "s.json: /windows/2/bounds: expected an array of four numbers [x, y, width, height]"},
      {"{\"windows\": [{\"color\": \"red\"}]}",
       "s.json: /windows/0/color: expected a colour \"#RRGGBB\" or \"#RRGGBBAA\""},
      {"{\"windows\": [{\"number\": 3}, {\"number\": 3}]}",
       "s.json: /windows/1/number: expected a number no other window has"},
      {"{\"windows\": [{\"ui\": \"nowhere\"}]}",
       "s.json: /windows/0/ui: expected the name of an element in the scene"},
      {"{\"apps\": [{\"pid\": 1, \"ui\": {\"attributes\": {\"AXWindow\": [1]}}}]}",
       "s.json: /apps/0/ui/attributes/AXWindow: expected text, a number"},
      {"{\"apps\": [{\"pid\": 1, \"ui\": {\"children\": [{\"name\": \"a\"}, {\"name\": \"a\"}]}}]}",
       "s.json: /apps/0/ui/children/1/name: expected a name no other element has"},
      {"{\"apps\": [{\"bundleId\": \"x\"}]}", "s.json: /apps/0/pid: expected the application's"},
      {"{\"apps\": [{\"pid\": 1, \"ui\": {\"attributes\": {\"AXA\": {\"values\": []}}}}]}",
       "s.json: /apps/0/ui/attributes/AXA/values: expected a non-empty array of values"},
      {"{\"files\": [{\"path\": \"$ROOT/a\", \"displayName\": 3}]}",
       "s.json: /files/0/displayName: expected"},
      {"{\"elements\": [{\"role\": \"AXWindow\"}]}", "s.json: /elements/0/pid: expected"},
      {"{\"files\": [{\"path\": \"/etc/passwd\"}]}",
       "s.json: /files/0/path: expected a path beginning with $ROOT/"},
      {"{\"files\": [{\"path\": \"$ROOT/a/../../b\"}]}",
       "s.json: /files/0/path: expected a path without . or .. parts"},
      {"{\"displays\": [{\"bounds\": [0, 0, 10, 10], \"scale\": 0}]}",
       "s.json: /displays/0/scale: expected a scale above 0"},
      {"{\"os\": \"fourteen\"}", "s.json: /os: expected a version"},
      {"{\"timeScale\": -1}", "s.json: /timeScale: expected a number above 0"},
      {"{\"apps\": [{\"pid\": 1, \"ui\": {\"attributeDelays\": {\"AXRole\": -1}}}]}",
       "s.json: /apps/0/ui/attributeDelays/AXRole: expected a number of seconds, 0 or more"},
      {"{\"apps\": [{\"pid\": 1, \"ui\": {\"attributeDelays\": [1]}}]}",
       "s.json: /apps/0/ui/attributeDelays: expected"},
      {"{\"colour\": 1}", "s.json: /colour: expected a known key"},
      {"{\"a/b\": 1}", "s.json: /a~1b: expected a known key"},
      {"{\"windows\": [", "s.json: not valid JSON at byte"},
      {"{\"timeScale\": 88888e0888888}", "s.json: not readable JSON"},
      {"{\"os\": \"14.0\", \"os\": \"13.0\"}",
       "s.json: /os: expected a key that appears once in its object"},
      {"{\"windows\": [{\"number\": 1, \"owner\": 5, \"number\": 2}]}",
       "s.json: /windows/0/number: expected a key that appears once in its object"},
      {"{\"files\": [{\"path\": \"$ROOT/a\\u0000b\"}]}",
       "s.json: /files/0/path: expected text without a NUL character"},
      {"{\"defaults\": {\"a\\u0000b\": \"x\"}}",
       "s.json: /defaults: expected keys without a NUL character"},
  };
  for (const auto& c : cases) {
    const std::string error = errorOf(c.scene);
    // Searching backwards from position 0 can match at the very start or nowhere, which makes this
    // a starts-with test: 0 for a match, npos otherwise.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.scene << "\n  gave: " << error;
  }
}

// `count` times `open`, a 1, then `count` times `close`.
std::string nested(int count, const std::string& open, const std::string& close) {
  // The pieces may open more than one bracket at a time, as long as close mirrors open: nested(2,
  // "{\"children\": [", "]}") gives {"children": [{"children": [1]}]}, four levels of JSON from a
  // count of two.
  std::string text;
  for (int i = 0; i < count; ++i) text += open;
  text += "1";
  for (int i = 0; i < count; ++i) text += close;
  return text;
}

// The depth of 20000 is far past the bound of 512, enough that a reader recursing without a limit
// would risk running out of stack. The cases put the nesting in a raw entry, at the top of the
// scene and in the element tree, because each must meet the same refusal.
TEST(SceneTest, ValuesNestedTooDeepAreRefusedWhereverTheyAre) {
  static const struct {
    // A std::string because these texts are joined at run time; the place is just the start of a
    // path that goes on for hundreds of steps.
    std::string scene;
    const char* place;
  } cases[] = {
      {"{\"windows\": [{\"rawEntry\": " + nested(20000, "{\"a\": ", "}") + "}]}",
       "s.json: /windows/0/rawEntry/a/a/a/"},
      {"{\"windows\": [{\"rawEntry\": " + nested(20000, "[", "]") + "}]}",
       "s.json: /windows/0/rawEntry/0/0/0/"},
      {nested(20000, "[", "]"), "s.json: /0/0/0/"},
      {"{\"apps\": [{\"pid\": 1, \"ui\": " + nested(20000, "{\"children\": [", "]}") + "}]}",
       "s.json: /apps/0/ui/children/0/children/0/"},
  };
  for (const auto& c : cases) {
    const std::string error = errorOf(c.scene);
    // Start and end are checked separately, since the long path lies between them. The failure
    // output is cut or reduced to a size for the same reason.
    EXPECT_EQ(error.rfind(c.place, 0), 0u) << error.substr(0, 200);
    EXPECT_TRUE(error.ends_with(": expected values nested at most 512 deep")) << error.size();
  }
  // Elements nested 200 deep, the most the reader takes, are still within the bound.
  std::string error;
  // Each wrapper adds two JSON levels, the object and its children array. With 199 of them the
  // containers add up to 3 outside the tree, 398 for the wrappers and 4 down to the rect array,
  // 405 in all and so below 512.
  const std::string element = "{\"role\": \"AXGroup\", \"children\": [";
  std::string deepest = "{\"apps\": [{\"pid\": 1, \"ui\": ";
  for (int i = 0; i < 199; ++i) deepest += element;
  deepest += "{\"name\": \"bottom\", \"attributes\": {\"AXFrame\": {\"rect\": [1, 2, 3, 4]}}}";
  for (int i = 0; i < 199; ++i) deepest += "]}";
  deepest += "}]}";
  const auto scene = sim::parseScene(deepest, "s.json", kContext, &error);
  ASSERT_TRUE(scene.has_value()) << error.substr(0, 200);
  // 199 groups plus the bottom element; the outermost group is itself the application's root, with
  // no extra node made above it.
  EXPECT_EQ(scene->world.nodes.size(), 200u);
  EXPECT_NE(scene->names.count("bottom"), 0u);
}

TEST(SceneTest, AnArrayOfMoreThanAHundredThousandValuesIsRefusedWhileReading) {
  std::string list;
  // The comma goes before each value but the first, so the list has no trailing comma. 100001
  // values have indexes 0 to 100000, which is why the error names index 100000, the first one past
  // the limit.
  for (int i = 0; i < 100001; ++i) list += i == 0 ? "1" : ",1";
  EXPECT_EQ(errorOf("{\"hiddenExtensions\": [" + list + "]}"),
            "s.json: /hiddenExtensions/100000: expected at most 100000 values in an array");
}

// One scene exercises many keys together, and the checks below follow what each becomes in the
// world. Keys left out on purpose matter as much as those given: the first display has no id, the
// windows have no number and the root element has no role.
TEST(SceneTest, PlaceholdersReferencesAndAttributeKinds) {
  const std::string text = R"({
    "timeScale": 0.5,
    "axMultipleNotImplemented": true,
    "os": "13.6.1",
    "appearance": "Dark",
    "permissions": { "accessibility": false, "tapRefused": true },
    "displays": [ { "bounds": [0, 0, 100, 50], "scale": 2 },
                  { "id": 7, "bounds": [-80, 0, 80, 50], "mode": null, "main": true } ],
    "files": [ { "path": "$ROOT/a b/c.txt", "text": "x", "extensionHidden": true },
               { "path": "$ROOT/a b/d:e.txt", "displayName": "d/e.txt" } ],
    "apps": [ { "pid": "$PARENT", "bundleId": "host" },
              { "pid": 5, "bundleId": "com.apple.finder", "ui": { "name": "app", "children": [
                { "name": "win", "role": "AXWindow", "document": "file://$ROOT/a%20b/",
                  "frame": [0, 0, 10, 10], "children": [
                  { "name": "item", "pid": 6, "url": "file://$ROOT/a%20b/c.txt",
                    "attributes": { "AXWindow": { "element": "win" }, "AXKids": { "elements": ["app", "win"] },
                                    "AXPosition": { "point": [1, 2] }, "AXSize": { "size": [3, 4] },
                                    "AXBroken": { "failure": -25204 }, "AXNone": null, "AXOdd": { "other": {} },
                                    "AXLabels": { "values": ["a", 2] }, "AXSelected": false, "AXCount": 3 },
                    "delay": 0.25, "attributeDelays": { "AXWindow": 2, "AXTitle": 0 },
                    "hitError": -25200, "selectable": false } ] } ] } } ],
    "windows": [ { "owner": "$PARENT", "bounds": [1, 2, 3, 4], "alpha": null, "color": "#11223344" },
                 { "owner": 5, "ui": "win", "rawEntry": { "kCGWindowBounds": "oops" } } ]
  })";
  std::string error;
  const auto scene = sim::parseScene(text, "s.json", kContext, &error);
  ASSERT_TRUE(scene.has_value()) << error;
  const sim::World& w = scene->world;
  EXPECT_EQ(scene->timeScale, 0.5);
  EXPECT_TRUE(w.axMultipleNotImplemented);
  // Packs the three version parts into one number to compare them at once: 13 * 10000 + 6 * 100 +
  // 1 = 130601.
  EXPECT_EQ(w.osMajor * 10000 + w.osMinor * 100 + w.osPatch, 130601);
  EXPECT_EQ(w.defaults.at("AppleInterfaceStyle"), "Dark");
  EXPECT_FALSE(w.accessibilityTrusted);
  EXPECT_TRUE(w.tapRefused);
  ASSERT_EQ(w.displays.size(), 2u);
  // The first display gives no id and gets 1.
  EXPECT_EQ(w.displays[0].id, 1u);
  // Bounds are in points and the mode in pixels: a width of 100 at scale 2 gives 200.
  EXPECT_EQ(w.displays[0].mode->pixelWidth, 200u);
  // An explicit null means the display has no mode, while leaving the key out, as the first
  // display does, still yields one.
  EXPECT_FALSE(w.displays[1].mode.has_value());
  // The "main" flag wins over the order in the list.
  EXPECT_EQ(w.mainDisplay, 7u);
  ASSERT_EQ(scene->files.size(), 2u);
  // Keyed by the full path with $ROOT already replaced, so the lookup needs the expanded form.
  EXPECT_EQ(w.displayNames.at("/private/root dir/a b/d:e.txt"), "d/e.txt");
  EXPECT_EQ(scene->files[0].path, "/private/root dir/a b/c.txt");
  EXPECT_EQ(w.hiddenExtensions.count("/private/root dir/a b/c.txt"), 1u);
  EXPECT_EQ(w.apps[0].pid, 777);
  EXPECT_EQ(w.windows[0].ownerPid, 777);
  // Null takes the alpha away altogether, which differs from a window left at its default of 1.0.
  EXPECT_FALSE(w.windows[0].alpha.has_value());
  // The eight digits are kept in the order written, so the AA part, 0x44, is the lowest byte.
  EXPECT_EQ(w.windows[0].color, 0x11223344u);
  EXPECT_EQ(w.windows[0].number, 1);
  // The entry is kept even though its bounds are text and not a rectangle, so a scene can describe
  // a malformed window entry.
  EXPECT_TRUE(w.windows[1].rawEntry.has_value());

  // Elements are known by number in the world and by name in the scene; at() throws for an unknown
  // name, which fails the test before any wrong node is examined.
  const int app = scene->names.at("app"), win = scene->names.at("win"),
            item = scene->names.at("item");
  EXPECT_EQ(w.apps[1].axRoot, app);
  EXPECT_EQ(w.nodes.at(app).role, "AXApplication");
  EXPECT_EQ(w.nodes.at(app).pid, 5);
  EXPECT_EQ(w.nodes.at(win).pid, 5);  // inherited
  EXPECT_EQ(w.nodes.at(win).children, std::vector<int>{item});
  // A window may point at an element declared inside an application's tree.
  EXPECT_EQ(w.windows[1].axNode, win);
  const sim::AXNode& n = w.nodes.at(item);
  // The element's own pid overrides the 5 it would otherwise inherit from the root.
  EXPECT_EQ(n.pid, 6);
  EXPECT_EQ(n.parent, win);
  EXPECT_EQ(n.delay, 0.25);
  // A delay of 0 is stored and not dropped. The comparator is spelled out because two maps can be
  // compared only when their types match exactly.
  EXPECT_EQ(n.attributeDelays,
            (std::map<std::string, double, std::less<>>{{"AXTitle", 0}, {"AXWindow", 2}}));
  EXPECT_EQ(n.hitError, platform::kAXErrorFailure);
  // "selectable" says whether AXSelected can be set; the attribute's current value is separate and
  // is checked further down.
  EXPECT_FALSE(n.settable.at("AXSelected"));
  // The root is percent-encoded inside file URLs (the scene encodes the rest itself).
  EXPECT_EQ(std::get<sim::AXUrlObject>(n.attributes.at("AXURL")).text,
            "file:///private/root%20dir/a%20b/c.txt");
  EXPECT_EQ(std::get<std::string>(w.nodes.at(win).attributes.at("AXDocument")),
            "file:///private/root%20dir/a%20b/");
  // The reference names the element that encloses this one, so a link may point back up the tree.
  EXPECT_EQ(std::get<sim::AXNodeRef>(n.attributes.at("AXWindow")).id, win);
  const auto& kids = std::get<std::vector<sim::AXNodeRef>>(n.attributes.at("AXKids"));
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].id, app);
  EXPECT_EQ(std::get<platform::AXBoxedValue>(n.attributes.at("AXPosition")).type,
            platform::kAXValueCGPointType);
  // The second number of the pair [3, 4] is held in b.
  EXPECT_EQ(std::get<platform::AXBoxedValue>(n.attributes.at("AXSize")).b, 4);
  EXPECT_EQ(std::get<sim::AXFailure>(n.attributes.at("AXBroken")).code,
            platform::kAXErrorCannotComplete);
  // Null is stored as a value of its own, so the attribute is present in the map, unlike one the
  // scene never mentions.
  EXPECT_TRUE(std::holds_alternative<sim::AXNoValue>(n.attributes.at("AXNone")));
  EXPECT_TRUE(std::holds_alternative<platform::AXOtherValue>(n.attributes.at("AXOdd")));
  // A list that mixes text and numbers ends up as the same kind as an explicit "other".
  EXPECT_TRUE(std::holds_alternative<platform::AXOtherValue>(n.attributes.at("AXLabels")));
  // std::get throws when the variant holds another type, so this also proves the value was not
  // read as a number.
  EXPECT_EQ(std::get<bool>(n.attributes.at("AXSelected")), false);
  EXPECT_EQ(std::get<double>(n.attributes.at("AXCount")), 3);
}

// A file reference in a scene names the file by its identity: its text stays a reference when
// parsed again and its path names no file; the path URL follows the file through a rename and a
// move, and there is none once the file is deleted.
TEST(SceneTest, FileReferencesFollowTheFileAndEndWithIt) {
  std::string error;
  // Unlike the parseScene tests, this one works on real files on disk, which it then renames and
  // deletes.
  const auto world = sim::tryLoadScene(R"({
    "files": [ { "path": "$ROOT/a.txt", "text": "x" }, { "path": "$ROOT/sub", "folder": true } ],
    "apps": [ { "pid": 5, "bundleId": "com.apple.finder", "ui": { "children": [
      { "name": "icon", "role": "AXImage", "url": { "fileReference": "$ROOT/a.txt" },
        "attributes": { "AXDocument": { "fileReference": "$ROOT/sub" } } } ] } } ]
  })",
                                       "s.json", &error);
  ASSERT_TRUE(world.has_value()) << error;
  // sceneRoot and sceneElementId are not given the world, so they answer from state shared across
  // the process; call them after the load they refer to.
  const std::string root = sim::sceneRoot();
  const sim::AXNode& icon = world->nodes.at(sim::sceneElementId("icon"));
  const std::string text = std::get<sim::AXUrlObject>(icon.attributes.at("AXURL")).text;
  const std::string folderText = std::get<sim::AXUrlObject>(icon.attributes.at("AXDocument")).text;
  ASSERT_EQ(text.rfind("file:///.file/id=", 0), 0u) << text;
  EXPECT_FALSE(text.ends_with("/"));
  EXPECT_TRUE(folderText.ends_with("/")) << folderText;

  const auto reference = platform::urlFromString(text);
  ASSERT_TRUE(reference.has_value());
  EXPECT_TRUE(platform::isFileURL(*reference));
  EXPECT_EQ(platform::urlPath(*reference), text.substr(7));
  EXPECT_FALSE(platform::fileExistsAtPath(platform::urlPath(*reference)));
  // Gives the path a URL currently stands for, or nullopt when it stands for no file. The text
  // passed in has to parse as a URL, since the result is dereferenced directly.
  const auto pathOf = [](const std::string& url) -> std::optional<std::string> {
    const auto resolved = platform::filePathURL(*platform::urlFromString(url));
    if (!resolved) return std::nullopt;
    return platform::urlPath(*resolved);
  };
  EXPECT_EQ(pathOf(text), root + "/a.txt");
  EXPECT_EQ(pathOf(folderText), root + "/sub");
  // The URL text of a folder keeps its trailing slash, while urlPath above returned the same
  // folder without one.
  EXPECT_EQ(platform::filePathURL(*platform::urlFromString(folderText))->text,
            "file://" + root + "/sub/");

  // A rename changes the name and not the file's identity, so the old reference text must now lead
  // to the new path.
  std::filesystem::rename(root + "/a.txt", root + "/b.txt");
  EXPECT_EQ(pathOf(text), root + "/b.txt");
  std::filesystem::rename(root + "/b.txt", root + "/sub/c.txt");
  EXPECT_EQ(pathOf(text), root + "/sub/c.txt");
  // A new file where the old one was is another file.
  { std::ofstream(root + "/a.txt") << "y"; }
  EXPECT_EQ(pathOf(text), root + "/sub/c.txt");
  std::filesystem::remove(root + "/sub/c.txt");
  EXPECT_EQ(pathOf(text), std::nullopt);
  // Deleting the file inside leaves the folder's own reference working.
  EXPECT_EQ(pathOf(folderText), root + "/sub");

  // A path URL stands for itself, existing or not; a reference this process never made (one
  // recorded elsewhere) and a URL of another scheme stand for nothing.
  EXPECT_EQ(pathOf("file://" + root + "/gone.txt"), root + "/gone.txt");
  EXPECT_EQ(pathOf("file:///.file/id=1.2"), std::nullopt);
  EXPECT_EQ(pathOf("https://example.com/a.txt"), std::nullopt);

  // Through the control channel the reference is made at once, of the file as it is then.
  sim::World changed = *world;
  // Applied to a copy, so the loaded world that icon refers to stays as it was.
  ASSERT_TRUE(sim::applyElementChange(
      changed, sim::sceneElementId("icon"),
      R"({"attributes": {"AXURL": {"fileReference": "$ROOT/a.txt"}}})", &error))
      << error;
  const std::string now = std::get<sim::AXUrlObject>(
                              changed.nodes.at(sim::sceneElementId("icon")).attributes.at("AXURL"))
                              .text;
  // a.txt is now the file written above with "y", a different file from the one first referenced,
  // so the text has to differ although the path is the same.
  EXPECT_NE(now, text);
  EXPECT_EQ(pathOf(now), root + "/a.txt");
  EXPECT_FALSE(sim::applyElementChange(changed, sim::sceneElementId("icon"),
                                       R"({"url": {"fileReference": "$ROOT/none.txt"}})", &error));
  // A change has no file name in front of its place, and the place starts at the element itself.
  EXPECT_NE(error.find("/url/fileReference: expected the path of a file or folder that exists"),
            std::string::npos)
      << error;
  // The test removes the folder itself; root was saved earlier, so this does not depend on later
  // loads.
  std::filesystem::remove_all(root);

  // A scene's reference to a file it does not have is refused, with the place named.
  EXPECT_FALSE(sim::tryLoadScene(R"({ "apps": [ { "pid": 5, "ui": { "children": [
      { "url": { "fileReference": "$ROOT/none.txt" } } ] } } ] })",
                                 "s.json", &error)
                   .has_value());
  // Here the place ends at /url, without the /fileReference step that the change above reports.
  EXPECT_NE(error.find("s.json: /apps/0/ui/children/0/url: expected the path of a file or folder "
                       "that exists"),
            std::string::npos)
      << error;
}

TEST(SceneTest, TheDefaultSceneLoadsWithItsFilesUnderAPrivateRoot) {
  std::string error;
  const auto world = sim::tryLoadScene(sim::defaultSceneText(), "default scene", &error);
  ASSERT_TRUE(world.has_value()) << error;
  const std::string root = sim::sceneRoot();
  // Masking with all leaves just the nine permission bits. They must equal owner_all: full access
  // for the owner and none for group or others.
  EXPECT_EQ(std::filesystem::status(root).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/Documents/Report.pdf"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/Documents/Photos"));
  EXPECT_EQ(world->desktopFolder, root + "/Desktop");
  // 0 stands for no element, so a real id differs from it, and the id must lead back to the same
  // name.
  EXPECT_NE(sim::sceneElementId("row-report"), 0);
  EXPECT_EQ(sim::sceneElementName(sim::sceneElementId("row-report")), "row-report");
  std::filesystem::remove_all(root);
}

TEST(ControlRequestTest, EventsAndMalformedRequests) {
  // Parses a line that must be valid and returns its event. If the line was refused, std::get
  // throws after the expectation has printed which line it was.
  auto event = [](const char* line) {
    auto parsed = sim::parseControlRequest(line);
    EXPECT_TRUE(std::holds_alternative<sim::ControlRequest>(parsed)) << line;
    return std::get<sim::ControlRequest>(parsed).event;
  };
  const auto e = event("event other-down 10.5 -3.5 control,option button=3 repeat=1 key=7");
  EXPECT_EQ(e.type, 25u);
  EXPECT_EQ(e.location, (platform::Point{10.5, -3.5}));
  // Modifier names are combined as bits: control 0x40000 and option 0x80000 give 0xC0000.
  EXPECT_EQ(e.flags, 0xC0000u);
  EXPECT_EQ(e.buttonNumber, 3);
  EXPECT_EQ(e.autorepeat, 1);
  EXPECT_EQ(e.keycode, 7);
  // The type may be a plain number up to the largest 32-bit value; 4294967296, one more, is among
  // the refused lines below. Flags may be given as a number too.
  EXPECT_EQ(event("event 4294967295 0 0 0x80000").flags, 0x80000u);
  // Plus works as a separator as well as a comma: 0x80000 for option, 0x20000 for shift and
  // 0x10000 for capslock make 0xB0000.
  EXPECT_EQ(event("event scroll 1 2 option+shift+capslock").flags, 0xB0000u);
  // Each line breaks one request form, for example by a missing argument, a repeated or unknown
  // modifier, a trailing comma, an extra word or the wrong case.
  for (const char* bad : {"",
                          "   ",
                          "event",
                          "event left-down 1",
                          "event left-down 1 2 option option",
                          "event left-down 1 2 hyper",
                          "event left-down 1 2 button=",
                          "event left-down 1 2 size=3",
                          "event 4294967296 1 2",
                          "event left-down 1 2 option,",
                          "tap-disabled",
                          "permission screen",
                          "permission tap on",
                          "app quit",
                          "app relaunch 1 0",
                          "attr row",
                          "window x {}",
                          "window 1",
                          "file create",
                          "file chmod x",
                          "events everything",
                          "ping pong",
                          "ROOT"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(sim::parseControlRequest(bad))) << bad;
    // The handler must report the same refusal as a reply starting with "error ", so a bad line
    // cannot pass the parser's check yet be carried out.
    EXPECT_EQ(sim::handleControlRequest(bad).rfind("error ", 0), 0u) << bad;
  }
  using namespace std::string_literals;
  // The s suffix keeps the literal's full length. Built from a plain literal, the string would end
  // at the first NUL and "ping\0" would become a valid ping.
  for (const std::string& bad : {"file create a\0b x"s, "defaults a\0b x"s, "ping\0"s}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(sim::parseControlRequest(bad))) << bad;
    EXPECT_EQ(sim::handleControlRequest(bad), "error a request without NUL") << bad;
  }

  // Changes are read as scenes are: depth, duplicate keys and NUL are refused, the world unchanged.
  sim::World world = sim::basicWorld();
  world.windows.push_back(sim::Window{});
  world.windows.back().number = 1;
  const int row = sim::addElement(world, 0, 100, "AXRow");
  // Listed as std::string throughout because the braces need a single element type, and nested
  // already returns one.
  for (const std::string& change :
       {"{\"rawEntry\": " + nested(20000, "[", "]") + "}",
        "{\"rawEntry\": " + nested(20000, "{\"a\": ", "}") + "}",
        std::string("{\"alpha\": 0.5, \"alpha\": 1}"),
        std::string("{\"rawEntry\": {\"kCGWindowName\": \"a\\u0000b\"}}")}) {
    std::string error;
    EXPECT_FALSE(sim::applyWindowChange(world, 1, change, &error)) << change.substr(0, 80);
    EXPECT_NE(error.find(": expected "), std::string::npos) << error.substr(0, 200);
    EXPECT_FALSE(world.windows[0].rawEntry.has_value());
    // Alpha must still be its default. A change applied key by key before the duplicate was
    // noticed would leave 0.5 here.
    EXPECT_EQ(world.windows[0].alpha, 1.0);
    // The same texts are tried on an element; just the refusal is checked, not its message.
    EXPECT_FALSE(sim::applyElementChange(world, row, change, &error)) << change.substr(0, 80);
  }
  std::string error;
  EXPECT_FALSE(sim::applyElementChange(world, row, "{\"role\": \"A\", \"role\": \"B\"}", &error));
  EXPECT_EQ(error, "/role: expected a key that appears once in its object");
  EXPECT_EQ(world.nodes.at(row).role, "AXRow");
  // The counterpart of the refusals: 500 arrays inside one object make 501 levels, within the
  // bound of 512, so the change is accepted.
  EXPECT_TRUE(
      sim::applyWindowChange(world, 1, "{\"rawEntry\": " + nested(500, "[", "]") + "}", &error))
      << error;

  // Well-formed as a request, but its JSON holds a number no double can take.
  EXPECT_EQ(sim::handleControlRequest("window 1 {\"alpha\": 88888e0888888}").rfind("error ", 0),
            0u);
}

}  // namespace
