// Arbitrary bytes as a scene file: the loader either reads a world or reports where the scene is
// wrong, and never crashes, hangs, throws or exits. A world it reads holds only element
// references that resolve and files inside the scene's root.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/sim/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sim::SceneContext context{"/fuzz-root", 4242};
  std::string error;
  const auto scene = sim::parseScene(text, "fuzz.json", context, &error);
  if (!scene) {
    if (error.rfind("fuzz.json: ", 0) != 0) std::abort();  // every message names the file
    return 0;
  }
  const sim::World& world = scene->world;
  auto known = [&](int id) { return world.nodes.count(id) == 1; };
  for (const auto& [id, node] : world.nodes) {
    if (node.parent != 0 && !known(node.parent)) std::abort();
    for (int c : node.children)
      if (!known(c)) std::abort();
    for (const auto& [name, value] : node.attributes) {
      if (const auto* ref = std::get_if<sim::AXNodeRef>(&value); ref && !known(ref->id))
        std::abort();
      if (const auto* refs = std::get_if<std::vector<sim::AXNodeRef>>(&value))
        for (const auto& r : *refs)
          if (!known(r.id)) std::abort();
    }
  }
  for (const auto& window : world.windows)
    if (window.axNode != 0 && !known(window.axNode)) std::abort();
  for (const auto& file : scene->files)
    if (file.path.rfind("/fuzz-root/", 0) != 0 || file.path.find("/../") != std::string::npos)
      std::abort();
  return 0;
}
