// Scene files, the entry points: parsing and loading a scene into a world, changes to its elements
// and windows through the control channel, and the world the process starts with.
#include "platform/sim/scene.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/sim/control.h"
#include "platform/sim/scene_reader.h"
#include "platform/sim/sim.h"

namespace sim {

using namespace scene_reader;

namespace {

[[noreturn]] void failLoading(const std::string& message) {
  std::fprintf(stderr, "vennick simulator: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

std::string expandRoot(std::string_view text, std::string_view root) {
  const bool url = text.substr(0, 7) == "file://";
  const std::string replacement = url ? percentEncodedPath(root) : std::string(root);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, 5) == "$ROOT") {
      out += replacement;
      i += 5;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::optional<Scene> parseScene(std::string_view jsonText, std::string_view name,
                                const SceneContext& context, std::string* error) {
  json doc;
  try {
    doc = parseJson(jsonText);
  } catch (const SceneFault& f) {
    *error = std::string(name) + ": " + (f.pointer.empty() ? "/" : f.pointer) + ": expected " +
             f.expected;
    return std::nullopt;
  } catch (const json::parse_error& e) {
    *error =
        std::string(name) + ": not valid JSON at byte " + std::to_string(e.byte) + ": " + e.what();
    return std::nullopt;
  } catch (const json::exception& e) {  // a number too large for a double, for one
    *error = std::string(name) + ": not readable JSON: " + e.what();
    return std::nullopt;
  } catch (const std::exception& e) {  // memory ran out, for one
    *error = std::string(name) + ": " + e.what();
    return std::nullopt;
  }
  try {
    SceneReader reader(context);
    return reader.read(doc);
  } catch (const SceneFault& f) {
    *error = std::string(name) + ": " + (f.pointer.empty() ? "/" : f.pointer) + ": expected " +
             f.expected;
  } catch (const std::exception& e) {
    *error = std::string(name) + ": " + e.what();
  }
  return std::nullopt;
}

bool makeFileReferences(Scene& scene, std::string* error) {
  for (const SceneFileReference& wanted : scene.fileReferences) {
    auto reference = fileReferenceText(wanted.path);
    if (!reference) {
      *error = wanted.pointer + ": expected the path of a file or folder that exists (" +
               wanted.path + " does not)";
      return false;
    }
    auto node = scene.world.nodes.find(wanted.element);
    if (node == scene.world.nodes.end()) continue;
    if (wanted.asText) {
      node->second.attributes[wanted.attribute] = std::move(*reference);
    } else {
      node->second.attributes[wanted.attribute] = AXUrlObject{std::move(*reference)};
    }
  }
  return true;
}

namespace {

// tryLoadScene, with the root removed when the process ends if `removeRootAtExit`: the watcher
// starts before the scene is read, so that not even a crash while loading leaves the root behind.
std::optional<World> loadWithRoot(std::string_view jsonText, std::string_view name,
                                  std::string* error, bool removeRootAtExit) {
  auto root = makeRoot(error);
  if (!root) return std::nullopt;
  if (removeRootAtExit) removeRootWhenProcessEnds(*root);
  SceneContext context{*root, static_cast<int32_t>(getppid())};
  std::optional<Scene> scene;
  try {
    scene = parseScene(jsonText, name, context, error);
    std::string fileError;
    if (scene &&
        (!createFiles(scene->files, &fileError) || !makeFileReferences(*scene, &fileError))) {
      *error = std::string(name) + ": " + fileError;
      scene.reset();
    }
  } catch (const std::exception& e) {  // memory ran out, for one
    *error = std::string(name) + ": " + e.what();
    scene.reset();
  }
  if (!scene) {
    std::error_code ec;
    std::filesystem::remove_all(*root, ec);
    return std::nullopt;
  }
  if (scene->timeScale) setTimeScale(*scene->timeScale);
  {
    std::lock_guard lock(loadedMutex());
    loadedRoot() = *root;
    loadedNames() = scene->names;
  }
  return std::move(scene->world);
}

}  // namespace

std::optional<World> tryLoadScene(std::string_view jsonText, std::string_view name,
                                  std::string* error) {
  return loadWithRoot(jsonText, name, error, false);
}

World loadScene(const std::string& jsonText, const std::string& name) {
  std::string error;
  auto world = loadWithRoot(jsonText, name, &error, true);
  if (!world) failLoading(error);
  return std::move(*world);
}

World loadSceneFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) failLoading(path + ": cannot read the scene file: " + std::strerror(errno));
  const std::string tooLarge =
      path + ": the scene file is larger than " + std::to_string(kLargestSceneFile >> 20) + " MiB";
  // Read in large blocks into room made beforehand: a string stream, or a string that grows as
  // it goes, copies the text over and over (seconds for a file of 50 MB). A file whose size is
  // not known beforehand (/dev/zero, a pipe) is read up to the bound.
  std::string text;
  in.seekg(0, std::ios::end);
  if (const std::streamoff size = in.tellg(); size > 0) {
    if (static_cast<uint64_t>(size) > kLargestSceneFile) failLoading(tooLarge);
    text.reserve(static_cast<size_t>(size));
  }
  in.seekg(0, std::ios::beg);
  in.clear();
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    text.append(block, static_cast<size_t>(in.gcount()));
    if (text.size() > kLargestSceneFile) failLoading(tooLarge);
  }
  if (in.bad()) failLoading(path + ": cannot read the scene file: " + std::strerror(errno));
  return loadScene(text, path);
}

std::string sceneRoot() {
  std::lock_guard lock(loadedMutex());
  return loadedRoot();
}

int sceneElementId(std::string_view name) {
  std::lock_guard lock(loadedMutex());
  auto found = loadedNames().find(std::string(name));
  return found == loadedNames().end() ? 0 : found->second;
}

std::string sceneElementName(int id) {
  std::lock_guard lock(loadedMutex());
  for (const auto& [name, value] : loadedNames())
    if (value == id) return name;
  return std::to_string(id);
}

namespace {

// Reads `jsonText` and runs `use` with a reader that resolves names against the scene loaded
// last; false with `*error` set on any fault.
template <class Use>
bool withChangeReader(const World& world, std::string_view jsonText, std::string* error, Use use) {
  json doc;
  try {
    doc = parseJson(jsonText);
  } catch (const SceneFault& f) {
    *error = (f.pointer.empty() ? std::string("/") : f.pointer) + ": expected " + f.expected;
    return false;
  } catch (const json::parse_error& e) {
    *error = std::string("not valid JSON at byte ") + std::to_string(e.byte);
    return false;
  } catch (const json::exception& e) {  // a number too large for a double, for one
    *error = std::string("not readable JSON: ") + e.what();
    return false;
  } catch (const std::exception& e) {  // memory ran out, for one
    *error = e.what();
    return false;
  }
  SceneContext context{sceneRoot(), static_cast<int32_t>(getppid())};
  std::map<std::string, int> names;
  {
    std::lock_guard lock(loadedMutex());
    names = loadedNames();
  }
  try {
    SceneReader reader(context);
    reader.useNames(names, world);
    use(reader, doc);
    return true;
  } catch (const SceneFault& f) {
    *error = (f.pointer.empty() ? std::string() : f.pointer + ": ") + "expected " + f.expected;
  } catch (const std::exception& e) {
    *error = e.what();
  }
  return false;
}

}  // namespace

std::optional<AXAttribute> parseAttributeValue(std::string_view jsonText, std::string* error) {
  std::optional<AXAttribute> out;
  World world;
  withWorld([&](World& w) { world.nodes = w.nodes; });
  withChangeReader(world, jsonText, error,
                   [&](SceneReader& reader, const json& doc) { out = reader.attributeNow(doc); });
  return out;
}

bool applyElementChange(World& world, int id, std::string_view jsonObject, std::string* error) {
  auto found = world.nodes.find(id);
  if (found == world.nodes.end()) {
    *error = "no element " + std::to_string(id);
    return false;
  }
  return withChangeReader(world, jsonObject, error, [&](SceneReader& reader, const json& doc) {
    reader.changeElement(found->second, doc);
  });
}

bool applyWindowChange(World& world, int number, std::string_view jsonObject, std::string* error) {
  for (auto& window : world.windows) {
    if (window.number != number) continue;
    return withChangeReader(world, jsonObject, error, [&](SceneReader& reader, const json& doc) {
      reader.changeWindow(window, doc);
    });
  }
  *error = "no window " + std::to_string(number);
  return false;
}

World initialWorld() {
  const char* scenePath = std::getenv("VENNICK_SIM_SCENE");
  World world = scenePath && *scenePath
                    ? loadSceneFile(scenePath)
                    : loadScene(std::string(defaultSceneText()), "default scene");
  const char* control = std::getenv("VENNICK_SIM_CONTROL");
  if (control && *control) {
    std::string error;
    if (!startControlChannel(control, &error)) failLoading(error);
  }
  return world;
}

}  // namespace sim
