// Selecting the resolved item as Finder takes it. A list row's own "AXSelected" may be written;
// an icon-view item's and a Desktop icon's may not, but their container's "AXSelectedChildren"
// may: the icon view's collection (which lists its item groups, through its sections) and the
// Desktop's group (which lists its images). So the selection looks up from the item, element by
// element, for what Finder lets be written, reusing what the walk read and reading the rest (role
// and parent, one round trip each) only when the walk stopped below the container.
#include "resolve/selection.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state.h"
#include "channel/channel.h"
#include "platform/accessibility.h"
#include "resolve/text.h"
#include "trigger/hit_test.h"

namespace vennick {
namespace {

using platform::AXError;
using platform::AXUIElement;

// Elements above the target looked at before a container: as many as the walk examines.
constexpr size_t kMostAbove = 8;

bool isFinders(const AXUIElement& element) {
  const int32_t finder = currentFinderPid();
  int32_t pid = 0;
  return finder != 0 && platform::AXUIElementGetPid(element, &pid) == platform::kAXErrorSuccess &&
         pid == finder;
}

struct Step {
  AXUIElement element;
  std::string role;  // empty for the container's parent, which is not read
  std::optional<AXUIElement> parent;
};

Step stepOf(const Attributes& read) {
  return Step{read.element, roleOf(read), element(read, "AXParent")};
}

// The elements from the target up to the first container, then that container's parent (an icon
// view's section lies in its collection). What the walk read is taken from it; an element above
// that is read when first asked for.
class WayUp {
 public:
  WayUp(const Walk& walk, size_t target) {
    for (size_t i = target; i < walk.reads.size() && !container_; ++i) add(stepOf(walk.at(i)));
  }

  // The element `k` steps above the target (0: the target); nothing past the end.
  const Step* at(size_t k) {
    while (k >= steps_.size() && grow()) {
    }
    return k < steps_.size() ? &steps_[k] : nullptr;
  }
  // The first container's position, once reached.
  std::optional<size_t> container() {
    while (!container_ && grow()) {
    }
    return container_;
  }

 private:
  void add(Step step) {
    if (isContainer(step.role)) container_ = steps_.size();
    steps_.push_back(std::move(step));
  }
  bool grow() {
    if (ended_ || steps_.empty() || !steps_.back().parent) return false;
    const AXUIElement parent = *steps_.back().parent;
    if (container_) {
      steps_.push_back(Step{parent, "", std::nullopt});
      ended_ = true;
      return true;
    }
    // Nothing is read of another application's element.
    if (steps_.size() > kMostAbove || !isFinders(parent)) return false;
    add(stepOf(attrs(parent, {"AXRole", "AXParent"})));
    return true;
  }

  std::vector<Step> steps_;
  std::optional<size_t> container_;
  bool ended_ = false;
};

std::string codeText(AXError code) {
  return std::to_string(static_cast<int32_t>(code));
}

// One selection attempt, ending in the reason it was not taken, or nothing when it was.
class Selection {
 public:
  Selection(const Walk& walk, size_t target, const ReadBudget& budget)
      : way_(walk, target), budget_(budget) {}

  std::optional<std::string> take() {
    const Step target = *way_.at(0);
    if (!isFinders(target.element)) return "another application's item";
    if (tried(target.element, "AXSelected", platform::AXValue{true})) return outcome_;
    // The row the target lies in stands for the item (the walk may have stopped at its Name
    // field, which carries the URL).
    size_t item = 0;
    for (size_t k = 1; const Step* step = way_.at(k); ++k) {
      if (isContainer(step->role) || !isFinders(step->element)) break;
      if (canonicallyEqual(step->role, "AXRow")) {
        item = k;
        break;
      }
    }
    const Step itemStep = *way_.at(item);
    if (item != 0 && tried(itemStep.element, "AXSelected", platform::AXValue{true})) {
      return outcome_;
    }
    for (size_t k = item + 1; const Step* step = way_.at(k); ++k) {
      const AXUIElement container = step->element;
      if (!isFinders(container)) break;
      const std::vector<AXUIElement> listed{listedFor(item, k)};
      if (tried(container, "AXSelectedChildren", platform::AXValue{listed})) return outcome_;
    }
    const auto outline = way_.container();
    if (canonicallyEqual(itemStep.role, "AXRow") && outline) {
      const AXUIElement container = way_.at(*outline)->element;
      const std::vector<AXUIElement> rows{itemStep.element};
      if (isFinders(container) && tried(container, "AXSelectedRows", platform::AXValue{rows})) {
        return outcome_;
      }
    }
    if (budget_.spent()) return "out of time";
    return "nothing settable";
  }

 private:
  // Writes the attribute if Finder lets it be written, and keeps the outcome: nothing when the
  // write was taken, else the reason. False, with nothing written, when Finder does not let it
  // be written (or the element does not have it): the next way may be tried. True when the
  // attempt ended here: written, refused, or Finder did not answer the question in time.
  bool tried(const AXUIElement& element, std::string_view attribute,
             const platform::AXValue& value) {
    if (budget_.spent()) {
      outcome_ = "out of time";
      return true;
    }
    bool settable = false;
    const AXError asked = platform::AXUIElementIsAttributeSettable(element, attribute, &settable);
    switch (asked) {
      case platform::kAXErrorSuccess:
        break;
      case platform::kAXErrorAttributeUnsupported:
      case platform::kAXErrorNoValue:
      case platform::kAXErrorIllegalArgument:
      case platform::kAXErrorNotImplemented:
        return false;
      default:
        outcome_ = "Finder did not answer: " + codeText(asked);
        return true;
    }
    if (!settable) return false;
    if (budget_.spent()) {
      outcome_ = "out of time";
      return true;
    }
    const AXError written = platform::AXUIElementSetAttributeValue(element, attribute, value);
    if (written != platform::kAXErrorSuccess) {
      outcome_ = "writing " + std::string(attribute) + " failed: " + codeText(written);
    }
    return true;
  }

  // The element the container `k` steps above the target lists for the item: the one just
  // below it, or below the lists between (an icon view's section), never below the item.
  AXUIElement listedFor(size_t item, size_t k) {
    size_t below = k - 1;
    while (below > item && canonicallyEqual(way_.at(below)->role, "AXList")) --below;
    return way_.at(below)->element;
  }

  WayUp way_;
  const ReadBudget& budget_;
  std::optional<std::string> outcome_;
};

}  // namespace

void selectItem(const Walk& walk, size_t target, const ReadBudget& budget) {
  if (auto reason = Selection(walk, target, budget).take()) {
    log("selection: not taken (" + *reason + ")");
  }
}

}  // namespace vennick
