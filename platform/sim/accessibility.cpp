// The simulated Accessibility interface: elements are handles to the world's AXNode trees (or to
// the whole system), each with its own messaging timeout; every call costs the world's latency
// plus the element's delay, and fails the way a slow, dead or vanished application would.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/sim/object.h"
#include "platform/sim/sim.h"

namespace platform {

struct AXUIElementObject : sim::Object {
  AXUIElementObject(int node, double timeout) : node(node), timeout(timeout) {}
  const int node;  // 0: the system-wide element
  std::atomic<double> timeout;
};

}  // namespace platform

namespace sim {
namespace {

using platform::AXError;
using platform::AXUIElement;
using platform::AXUIElementObject;

// What the platform waits for an answer when nobody set a timeout.
constexpr double kDefaultTimeout = 6.0;

AXUIElement makeElement(int node, double timeout) {
  return AXUIElement::adopt(create<AXUIElementObject>(node, timeout));
}

double timeoutOf(const AXUIElement& element) {
  const double t = element.get()->timeout.load(std::memory_order_relaxed);
  return t > 0 ? t : kDefaultTimeout;
}

// Counts the call and lets the world's latency pass, outside the lock.
void beginCall() {
  const double latency = readWorld([](World& w) {
    ++w.axCalls;
    return w.axLatency;
  });
  sleepSimulated(latency);
}

// Counts a call that reaches an application.
void countRoundTrip() {
  withWorld([](World& w) { ++w.axRoundTrips; });
}

// Why a call on this node cannot be answered at all, if it cannot.
std::optional<AXError> unreachable(const World& w, int node) {
  const auto it = w.nodes.find(node);
  if (it == w.nodes.end()) return platform::kAXErrorInvalidUIElement;
  for (const App& app : w.apps) {
    if (app.pid == it->second.pid) {
      if (app.terminated) return platform::kAXErrorCannotComplete;
      return std::nullopt;
    }
  }
  return platform::kAXErrorCannotComplete;
}

// Lets the node's delay pass against the handle's timeout, outside the lock. False when the
// timeout ran out first.
bool waitForAnswer(double delay, double timeout) {
  if (delay > timeout) {
    sleepSimulated(timeout);
    return false;
  }
  sleepSimulated(delay);
  return true;
}

// Reaches the node: checks it can answer, waits its delay. kAXErrorSuccess when the caller may
// now read the node's answer (under the lock again, re-checking that it still exists).
AXError reach(int node, double timeout) {
  struct Reach {
    std::optional<AXError> error;
    double delay = 0;
  };
  const Reach r = readWorld([&](World& w) {
    Reach out;
    out.error = unreachable(w, node);
    if (!out.error) out.delay = w.nodes.at(node).delay;
    return out;
  });
  if (r.error) return *r.error;
  if (!waitForAnswer(r.delay, timeout)) return platform::kAXErrorCannotComplete;
  return platform::kAXErrorSuccess;
}

// The node's derived answer for an attribute it has no explicit entry for.
AXError derivedAttribute(const World& w, const AXNode& node, std::string_view name, double timeout,
                         std::optional<platform::AXValue>* value) {
  if (name == "AXRole") {
    if (node.role.empty()) return platform::kAXErrorNoValue;
    value->emplace(node.role);
    return platform::kAXErrorSuccess;
  }
  if (name == "AXParent") {
    if (node.parent == 0) return platform::kAXErrorNoValue;
    value->emplace(makeElement(node.parent, timeout));
    return platform::kAXErrorSuccess;
  }
  if (name == "AXChildren") {
    std::vector<AXUIElement> children;
    for (int child : node.children) children.push_back(makeElement(child, timeout));
    value->emplace(std::move(children));
    return platform::kAXErrorSuccess;
  }
  if (name == "AXWindow") {
    for (int up = node.parent; up != 0;) {
      const auto it = w.nodes.find(up);
      if (it == w.nodes.end()) break;
      if (it->second.role == "AXWindow") {
        value->emplace(makeElement(up, timeout));
        return platform::kAXErrorSuccess;
      }
      up = it->second.parent;
    }
    return platform::kAXErrorNoValue;
  }
  if (name == "AXPosition" || name == "AXSize") {
    if (!node.frame) return platform::kAXErrorNoValue;
    platform::AXBoxedValue boxed;
    if (name == "AXPosition") {
      boxed = {platform::kAXValueCGPointType, node.frame->x, node.frame->y};
    } else {
      boxed = {platform::kAXValueCGSizeType, node.frame->width, node.frame->height};
    }
    value->emplace(boxed);
    return platform::kAXErrorSuccess;
  }
  return platform::kAXErrorAttributeUnsupported;
}

// The node's explicit answer for an attribute.
AXError explicitAttribute(const World& w, const AXAttribute& attribute, double timeout,
                          std::optional<platform::AXValue>* value) {
  struct Visitor {
    const World& w;
    double timeout;
    std::optional<platform::AXValue>* value;
    AXError operator()(const AXFailure& f) const { return f.code; }
    AXError operator()(const AXNoValue&) const { return platform::kAXErrorSuccess; }
    AXError operator()(const std::string& s) const {
      value->emplace(s);
      return platform::kAXErrorSuccess;
    }
    AXError operator()(const AXUrlObject& u) const {
      value->emplace(platform::Url{u.text});
      return platform::kAXErrorSuccess;
    }
    AXError operator()(const AXNodeRef& r) const {
      if (r.id == 0 || !w.nodes.contains(r.id)) return platform::kAXErrorNoValue;
      value->emplace(makeElement(r.id, timeout));
      return platform::kAXErrorSuccess;
    }
    AXError operator()(const std::vector<AXNodeRef>& refs) const {
      // A reference to a node that has gone stays in the array, as a stale element would.
      std::vector<AXUIElement> elements;
      for (const AXNodeRef& r : refs) {
        if (r.id != 0) elements.push_back(makeElement(r.id, timeout));
      }
      value->emplace(std::move(elements));
      return platform::kAXErrorSuccess;
    }
    AXError operator()(bool b) const {
      value->emplace(b);
      return platform::kAXErrorSuccess;
    }
    AXError operator()(double d) const {
      value->emplace(d);
      return platform::kAXErrorSuccess;
    }
    AXError operator()(const platform::AXBoxedValue& b) const {
      value->emplace(b);
      return platform::kAXErrorSuccess;
    }
    AXError operator()(const platform::AXOtherValue& o) const {
      value->emplace(o);
      return platform::kAXErrorSuccess;
    }
  };
  return std::visit(Visitor{w, timeout, value}, attribute);
}

// The deepest element under the point, starting from a window's element: among each element's
// children, the first whose frame contains the point is descended into.
int descend(const World& w, int from, Point p) {
  int current = from;
  for (;;) {
    const auto it = w.nodes.find(current);
    if (it == w.nodes.end()) return current;
    int next = 0;
    for (int child : it->second.children) {
      const auto c = w.nodes.find(child);
      if (c != w.nodes.end() && c->second.frame &&
          platform::CGRectContainsPoint(*c->second.frame, p)) {
        next = child;
        break;
      }
    }
    if (next == 0) return current;
    current = next;
  }
}

}  // namespace

int elementNode(const platform::AXUIElement& element) {
  return element ? element.get()->node : 0;
}

double elementTimeout(const platform::AXUIElement& element) {
  return element ? timeoutOf(element) : 0;
}

}  // namespace sim

namespace platform {

AXUIElement AXUIElementCreateSystemWide() {
  sim::beginCall();
  return sim::makeElement(0, sim::kDefaultTimeout);
}

AXError AXUIElementSetMessagingTimeout(const AXUIElement& element, float timeoutInSeconds) {
  sim::beginCall();
  if (!element || timeoutInSeconds < 0) return kAXErrorIllegalArgument;
  // Zero puts the handle back on the default, as the platform does.
  element.get()->timeout.store(timeoutInSeconds > 0 ? timeoutInSeconds : sim::kDefaultTimeout,
                               std::memory_order_relaxed);
  return kAXErrorSuccess;
}

AXError AXUIElementCopyElementAtPosition(const AXUIElement& application, float x, float y,
                                         AXUIElement* element) {
  sim::beginCall();
  *element = nullptr;
  if (!application || application.get()->node != 0) return kAXErrorIllegalArgument;
  sim::countRoundTrip();
  const double timeout = sim::timeoutOf(application);
  const Point p{static_cast<double>(x), static_cast<double>(y)};

  struct Hit {
    std::optional<AXError> error;
    int node = 0;
    double delay = 0;
  };
  const Hit hit = sim::readWorld([&](sim::World& w) {
    sim::appendRecord(w.systemWideQueries, p);
    sim::appendRecord(w.systemWideQueryTimeouts, timeout);
    Hit h;
    for (const sim::Window& window : w.windows) {
      if (!window.onScreen || !window.bounds || window.axNode == 0 || window.ignoresPointer) {
        continue;
      }
      if (!CGRectContainsPoint(*window.bounds, p)) continue;
      h.node = sim::descend(w, window.axNode, p);
      h.error = sim::unreachable(w, h.node);
      if (!h.error) h.delay = w.nodes.at(h.node).delay;
      return h;
    }
    h.error = kAXErrorNoValue;
    return h;
  });
  if (hit.error) return *hit.error;
  if (!sim::waitForAnswer(hit.delay, timeout)) return kAXErrorCannotComplete;

  return sim::readWorld([&](sim::World& w) {
    if (auto error = sim::unreachable(w, hit.node)) return *error;
    const sim::AXNode& node = w.nodes.at(hit.node);
    if (node.hitError) return *node.hitError;
    if (!node.hitNoElement) *element = sim::makeElement(hit.node, timeout);
    return kAXErrorSuccess;
  });
}

AXError AXUIElementGetPid(const AXUIElement& element, int32_t* pid) {
  sim::beginCall();
  if (!element || element.get()->node == 0) return kAXErrorIllegalArgument;
  const int id = element.get()->node;
  if (AXError e = sim::reach(id, sim::timeoutOf(element)); e != kAXErrorSuccess) return e;
  return sim::readWorld([&](sim::World& w) {
    if (auto error = sim::unreachable(w, id)) return *error;
    const sim::AXNode& node = w.nodes.at(id);
    if (node.pidFails) return kAXErrorFailure;
    *pid = node.pid;
    return kAXErrorSuccess;
  });
}

AXError AXUIElementCopyAttributeValue(const AXUIElement& element, std::string_view attribute,
                                      std::optional<AXValue>* value) {
  sim::beginCall();
  value->reset();
  if (!element) return kAXErrorIllegalArgument;
  sim::countRoundTrip();
  const int id = element.get()->node;
  // The system-wide element has no attributes the helper reads.
  if (id == 0) return kAXErrorAttributeUnsupported;
  const double timeout = sim::timeoutOf(element);
  if (AXError e = sim::reach(id, timeout); e != kAXErrorSuccess) return e;
  return sim::readWorld([&](sim::World& w) {
    if (auto error = sim::unreachable(w, id)) return *error;
    const sim::AXNode& node = w.nodes.at(id);
    if (const auto it = node.attributes.find(attribute); it != node.attributes.end()) {
      return sim::explicitAttribute(w, it->second, timeout, value);
    }
    return sim::derivedAttribute(w, node, attribute, timeout, value);
  });
}

AXError AXUIElementCopyMultipleAttributeValues(const AXUIElement& element,
                                               const std::vector<std::string>& attributes,
                                               AXCopyMultipleAttributeOptions options,
                                               std::vector<std::optional<AXValue>>* values) {
  sim::beginCall();
  values->clear();
  if (!element) return kAXErrorIllegalArgument;
  sim::countRoundTrip();
  const int id = element.get()->node;
  const double timeout = sim::timeoutOf(element);
  // One round trip: the element's delay passes once, however many attributes are asked for.
  if (id != 0) {
    if (AXError e = sim::reach(id, timeout); e != kAXErrorSuccess) return e;
  }
  return sim::readWorld([&](sim::World& w) {
    if (w.axMultipleNotImplemented) return kAXErrorNotImplemented;
    if (id != 0) {
      if (auto error = sim::unreachable(w, id)) return *error;
    }
    std::vector<std::optional<AXValue>> answers;
    for (const std::string& attribute : attributes) {
      std::optional<AXValue> value;
      AXError code = kAXErrorAttributeUnsupported;  // the system-wide element's answer
      if (id != 0) {
        const sim::AXNode& node = w.nodes.at(id);
        if (const auto it = node.attributes.find(attribute); it != node.attributes.end()) {
          code = sim::explicitAttribute(w, it->second, timeout, &value);
        } else {
          code = sim::derivedAttribute(w, node, attribute, timeout, &value);
        }
      }
      if (code != kAXErrorSuccess) {
        // With stop-on-error the call fails with the first attribute's failure and hands back
        // nothing.
        if (options & kAXCopyMultipleAttributeOptionStopOnError) return code;
        value = AXBoxedValue{kAXValueAXErrorType, static_cast<double>(code)};
      }
      answers.push_back(std::move(value));
    }
    *values = std::move(answers);
    return kAXErrorSuccess;
  });
}

AXError AXUIElementSetAttributeValue(const AXUIElement& element, std::string_view attribute,
                                     const AXValue& value) {
  sim::beginCall();
  if (!element) return kAXErrorIllegalArgument;
  sim::countRoundTrip();
  const int id = element.get()->node;
  if (id == 0) return kAXErrorAttributeUnsupported;
  if (AXError e = sim::reach(id, sim::timeoutOf(element)); e != kAXErrorSuccess) return e;
  return sim::readWorld([&](sim::World& w) {
    if (auto error = sim::unreachable(w, id)) return *error;
    const sim::AXNode& node = w.nodes.at(id);
    if (attribute != "AXSelected" || !node.selectable) return kAXErrorAttributeUnsupported;
    const bool* selected = std::get_if<bool>(&value);
    if (!selected) return kAXErrorIllegalArgument;
    if (*selected) sim::appendRecord(w.selectedWrites, id);
    return kAXErrorSuccess;
  });
}

}  // namespace platform
