// Scene files: the simulated desktop described as JSON, and the world the helper starts with.
// The format is documented in docs/simulator.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/world.h"

namespace sim {

// The world the process starts with: the scene file named by VENNICK_SIM_SCENE, or else the
// embedded default scene. A scene file that cannot be read ends the process with status 2 after
// a message on standard error naming the file and the place in it. Also starts the control
// channel when VENNICK_SIM_CONTROL names a path.
World initialWorld();

// What a scene's placeholders stand for while it is read.
struct SceneContext {
  std::string root;       // "$ROOT": the scene's private folder
  int32_t parentPid = 0;  // "$PARENT": the helper's parent (the host)
};

// A file or folder the scene wants created under its root.
struct SceneFile {
  std::string path;  // absolute, inside the root
  bool folder = false;
  std::string text;  // the file's content
};

// An attribute whose value is a reference to a file of the scene ({"fileReference": PATH}, or
// {"fileReferenceText": PATH} for text that spells one): made once the scene's files exist, since
// it is tied to the file's identity. Until then the attribute holds the file's path URL.
struct SceneFileReference {
  int element = 0;
  std::string attribute;
  std::string path;
  std::string pointer;  // where the scene says it
  bool asText = false;
};

// A scene as read, before anything is created on disk.
struct Scene {
  World world;
  std::optional<double> timeScale;
  std::vector<SceneFile> files;
  std::map<std::string, int> names;  // element names to element ids
  std::vector<SceneFileReference> fileReferences;
};

// Makes the scene's file references, now that its files exist: false with `*error` set (the
// place in the scene and what was expected) when one names no file.
bool makeFileReferences(Scene& scene, std::string* error);

// Reads a scene without touching the file system or the process: nothing on failure, with
// `*error` saying where in the text and what was expected ("NAME: /windows/2/bounds: expected
// ..."). Never exits and never throws.
std::optional<Scene> parseScene(std::string_view jsonText, std::string_view name,
                                const SceneContext& context, std::string* error);

// Makes a fresh private root (mode 0700), reads the scene against it, creates its files, applies
// its time scale and remembers its element names and root for the control channel. On failure:
// nothing, with `*error` set; a root made for it is removed again.
std::optional<World> tryLoadScene(std::string_view jsonText, std::string_view name,
                                  std::string* error);

// As tryLoadScene for the process's own world: the root is removed when the process ends, however
// it ends (a small watcher process waits for that, started before the scene is read), and a scene
// that cannot be read ends the process with status 2 after the message on standard error.
World loadScene(const std::string& jsonText, const std::string& name);
// A scene file larger than this is refused before it is read whole (a scene's text takes some
// ten times its size once read).
constexpr uint64_t kLargestSceneFile = uint64_t(64) << 20;
World loadSceneFile(const std::string& path);

// The embedded default scene's JSON text.
std::string_view defaultSceneText();

// The private root of the scene loaded last (empty before any), and the id of one of its named
// elements (0 when there is no such name).
std::string sceneRoot();
int sceneElementId(std::string_view name);
// The name of an element of the scene loaded last, or its id as decimal text.
std::string sceneElementName(int id);

// Changes to the world in the scene's notation, as the control channel takes them; element names
// are those of the scene loaded last (an element may also be named by its id). False with
// `*error` set when the text is malformed; the world is then unchanged.
// One attribute value, as under "attributes" of an element.
std::optional<AXAttribute> parseAttributeValue(std::string_view jsonText, std::string* error);
// An object with element keys ("role", "frame", "attributes", "delay", "hitError" (null clears
// it), "hitNoElement", "hitStops", "pidFails", "selectable", "settable", "pid" and the attribute
// shortcuts).
bool applyElementChange(World& world, int id, std::string_view jsonObject, std::string* error);
// An object with window keys ("owner", "bounds", "alpha", "onScreen", "color", "ui",
// "ignoresPointer", "hasOwningApplication", "rawEntry" (null removes it)).
bool applyWindowChange(World& world, int number, std::string_view jsonObject, std::string* error);

// "$ROOT" replaced by the root; in text that begins with "file://" the root is percent-encoded
// as a URL's path.
std::string expandRoot(std::string_view text, std::string_view root);

}  // namespace sim
