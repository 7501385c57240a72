// The simulated Accessibility interface: elements are handles to the world's AXNode trees (or to
// the whole system) that hold their application's process id; messaging timeouts are one
// process-wide value plus each element's own; every call that needs the application costs the
// world's latency plus the element's delay, and fails the way a slow, dead or vanished
// application, or a process without the permission, would.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/accessibility.h"
#include "platform/sim/main_loop.h"
#include "platform/sim/object.h"
#include "platform/sim/selection.h"
#include "platform/sim/sim.h"

namespace platform {

struct AXUIElementObject : sim::Object {
  AXUIElementObject(int node, int32_t pid, double timeout)
      : node(node), pid(pid), timeout(timeout) {}
  const int node;     // 0: the system-wide element
  const int32_t pid;  // held in the element, as the platform holds it
  // Its own messaging timeout; 0: none, it uses the process-wide one.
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

// The process-wide messaging timeout; 0: the platform's default.
std::atomic<double> processTimeout{0};

bool perHandle() {
  return readWorld([](World& w) { return w.perHandleTimeouts; });
}

double orDefault(double t) {
  return t > 0 ? t : kDefaultTimeout;
}

// A handle to a node, made while the world is locked. Under process-wide timeouts it has no
// timeout of its own; per handle, it inherits `asked`, the timeout of the handle it came through.
AXUIElement makeElement(const World& w, int node, double asked) {
  const auto it = w.nodes.find(node);
  const int32_t pid = it == w.nodes.end() ? 0 : it->second.pid;
  return AXUIElement::adopt(
      create<AXUIElementObject>(node, pid, w.perHandleTimeouts ? asked : 0.0));
}

// The timeout a call on this element gives up after.
double timeoutOf(const AXUIElement& element, bool perHandleModel) {
  const AXUIElementObject& e = *element.get();
  const double own = e.timeout.load(std::memory_order_relaxed);
  if (perHandleModel) return orDefault(own);
  // Every system-wide element is the process's: its timeout is the process-wide one.
  if (e.node != 0 && own > 0) return own;
  return orDefault(processTimeout.load(std::memory_order_relaxed));
}

double timeoutOf(const AXUIElement& element) {
  return timeoutOf(element, perHandle());
}

// Counts a call that needs the application and lets the world's latency pass, outside the lock.
// kAXErrorAPIDisabled when the process may not use the interface.
std::optional<AXError> beginCall() {
  struct Begin {
    double latency = 0;
    bool disabled = false;
  };
  const Begin b = readWorld([](World& w) {
    ++w.axCalls;
    return Begin{w.axLatency, !w.accessibilityTrusted && !w.axAnswersWithoutPermission};
  });
  if (b.disabled) return platform::kAXErrorAPIDisabled;
  sleepSimulated(b.latency);
  return std::nullopt;
}

// Counts a call that reaches an application.
void countRoundTrip() {
  withWorld([](World& w) { ++w.axRoundTrips; });
}

// What a call on an element names, for its record and its delay.
struct Access {
  bool write = false;
  std::vector<std::string_view> attributes;
};

std::string joined(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

// Counts a call that reaches an element's application, and records the process it went to.
void countRoundTrip(const AXUIElement& element, const Access& access) {
  withWorld([&](World& w) {
    ++w.axRoundTrips;
    const AXUIElementObject& e = *element.get();
    if (e.node == 0) return;  // the system-wide element belongs to no application
    appendRecord(w.axAccesses, AXAccess{e.pid, e.node, access.write, joined(access.attributes)});
  });
}

// Why a call on this node cannot be answered at all, if it cannot.
std::optional<AXError> unreachable(const World& w, int node) {
  // The element of a process that runs no application with an interface.
  if (node < 0) return platform::kAXErrorCannotComplete;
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

// Reaches the node: checks it can answer, waits its delay and those of the attributes named.
// kAXErrorSuccess when the caller may now read the node's answer (under the lock again,
// re-checking that it still exists).
AXError reach(int node, double timeout, const std::vector<std::string_view>& attributes = {}) {
  struct Reach {
    std::optional<AXError> error;
    double delay = 0;
  };
  const Reach r = readWorld([&](World& w) {
    Reach out;
    out.error = unreachable(w, node);
    if (out.error) return out;
    const AXNode& n = w.nodes.at(node);
    out.delay = n.delay;
    for (std::string_view name : attributes) {
      if (const auto it = n.attributeDelays.find(name); it != n.attributeDelays.end()) {
        out.delay += it->second;
      }
    }
    return out;
  });
  if (r.error) return *r.error;
  if (!waitForAnswer(r.delay, timeout)) return platform::kAXErrorCannotComplete;
  return platform::kAXErrorSuccess;
}

// One call on an element that needs its application: counted and recorded, the world's latency
// and the element's delays passed against its timeout (the system-wide element has no
// attributes), then `answer(world, node, timeout)` under the world's lock, once the node is
// checked again.
template <class Answer>
AXError onElement(const AXUIElement& element, Answer answer, const Access& access = {}) {
  if (auto disabled = beginCall()) return *disabled;
  if (!element) return platform::kAXErrorIllegalArgument;
  countRoundTrip(element, access);
  const int id = element.get()->node;
  if (id == 0) return platform::kAXErrorAttributeUnsupported;
  const double timeout = timeoutOf(element);
  if (AXError e = reach(id, timeout, access.attributes); e != platform::kAXErrorSuccess) return e;
  return readWorld([&](World& w) {
    if (auto error = unreachable(w, id)) return *error;
    return answer(w, w.nodes.at(id), timeout);
  });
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
    value->emplace(makeElement(w, node.parent, timeout));
    return platform::kAXErrorSuccess;
  }
  if (name == "AXChildren") {
    std::vector<AXUIElement> children;
    for (int child : node.children) children.push_back(makeElement(w, child, timeout));
    value->emplace(std::move(children));
    return platform::kAXErrorSuccess;
  }
  if (name == "AXWindow") {
    for (int up = node.parent; up != 0;) {
      const auto it = w.nodes.find(up);
      if (it == w.nodes.end()) break;
      if (it->second.role == "AXWindow") {
        value->emplace(makeElement(w, up, timeout));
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
  if (auto unselected = unselectedValue(w, node, name)) {
    *value = std::move(unselected);
    return platform::kAXErrorSuccess;
  }
  return platform::kAXErrorAttributeUnsupported;
}

// The names the node answers: those it derives an answer for, then its explicit ones, except
// those whose answer is that the attribute is unsupported.
std::vector<std::string> attributeNames(const World& w, const AXNode& node) {
  std::vector<std::string> names;
  for (const char* derived :
       {"AXRole", "AXParent", "AXChildren", "AXWindow", "AXPosition", "AXSize"}) {
    if (node.attributes.contains(derived)) continue;
    std::optional<platform::AXValue> ignored;
    if (derivedAttribute(w, node, derived, 0, &ignored) == platform::kAXErrorSuccess) {
      names.emplace_back(derived);
    }
  }
  for (const auto& [name, answer] : node.attributes) {
    const auto* failure = std::get_if<AXFailure>(&answer);
    if (failure && failure->code == platform::kAXErrorAttributeUnsupported) continue;
    names.push_back(name);
  }
  for (std::string& name : unselectedAttributeNames(w, node)) names.push_back(std::move(name));
  return names;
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
      value->emplace(makeElement(w, r.id, timeout));
      return platform::kAXErrorSuccess;
    }
    AXError operator()(const std::vector<AXNodeRef>& refs) const {
      // A reference to a node that has gone stays in the array, as a stale element would.
      std::vector<AXUIElement> elements;
      for (const AXNodeRef& r : refs) {
        if (r.id != 0) elements.push_back(makeElement(w, r.id, timeout));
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
// children, the front-most (the last) whose frame contains the point is descended into, down to
// an element the hit test stops at.
int descend(const World& w, int from, Point p) {
  int current = from;
  for (;;) {
    const auto it = w.nodes.find(current);
    if (it == w.nodes.end() || it->second.hitStops) return current;
    int next = 0;
    const std::vector<int>& children = it->second.children;
    for (auto child_it = children.rbegin(); child_it != children.rend(); ++child_it) {
      const int child = *child_it;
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

// The element that answers the position query for the front-most window under the point: the
// deepest element of its tree, or, for a window without a tree, its application's element. An
// error when nothing is there or the owner cannot answer. Asked through an application's element
// (`only` its pid), the query sees that application's windows alone.
std::variant<int, AXError> elementAtPosition(const World& w, Point p,
                                             std::optional<int32_t> only = std::nullopt) {
  for (const Window& window : w.windows) {
    if (!window.onScreen || !window.bounds || window.ignoresPointer) continue;
    if (only && window.ownerPid != *only) continue;
    if (!platform::CGRectContainsPoint(*window.bounds, p)) continue;
    if (window.axNode != 0) return descend(w, window.axNode, p);
    // A window without a tree is not looked through (only one that ignores the pointer is): its
    // owner answers for it, whatever it shows.
    for (const App& app : w.apps) {
      if (app.pid == window.ownerPid && app.axRoot != 0) return app.axRoot;
    }
    return platform::kAXErrorCannotComplete;
  }
  return platform::kAXErrorNoValue;
}

}  // namespace

int elementNode(const platform::AXUIElement& element) {
  return element ? element.get()->node : 0;
}

double elementTimeout(const platform::AXUIElement& element) {
  return element ? timeoutOf(element) : 0;
}

double messagingTimeout() {
  return orDefault(processTimeout.load(std::memory_order_relaxed));
}

void resetMessagingTimeout() {
  processTimeout.store(0, std::memory_order_relaxed);
}

}  // namespace sim

namespace platform {

AXUIElement AXUIElementCreateSystemWide() {
  sim::withWorld([](sim::World& w) { ++w.axCalls; });
  return AXUIElement::adopt(sim::create<AXUIElementObject>(0, 0, sim::kDefaultTimeout));
}

// No message goes to the application: the handle is made from the process id alone, and a process
// without an application answers only when asked something.
AXUIElement AXUIElementCreateApplication(int32_t pid) {
  return sim::readWorld([&](sim::World& w) {
    ++w.axCalls;
    for (const sim::App& app : w.apps) {
      if (app.pid == pid && app.axRoot != 0) {
        return AXUIElement::adopt(sim::create<AXUIElementObject>(app.axRoot, pid, 0.0));
      }
    }
    return AXUIElement::adopt(sim::create<AXUIElementObject>(-1, pid, 0.0));
  });
}

AXError AXUIElementCopyAttributeNames(const AXUIElement& element, std::vector<std::string>* names) {
  names->clear();
  return sim::onElement(element, [&](sim::World& w, const sim::AXNode& node, double) {
    *names = sim::attributeNames(w, node);
    return kAXErrorSuccess;
  });
}

// Handles are made afresh for every answer; the element they stand for is the node (and, for an
// application's element without an interface, the process).
bool CFEqual(const AXUIElement& a, const AXUIElement& b) {
  if (!a || !b) return !a && !b;
  const int node = a.get()->node;
  return node == b.get()->node && (node >= 0 || a.get()->pid == b.get()->pid);
}

size_t CFHash(const AXUIElement& element) {
  if (!element) return 0;
  return std::hash<int64_t>{}(element.get()->node >= 0 ? element.get()->node
                                                       : -int64_t{1} - element.get()->pid);
}

// Local to the process: no message goes to any application, so it is not counted as a call.
AXError AXUIElementSetMessagingTimeout(const AXUIElement& element, float timeoutInSeconds) {
  if (!element || timeoutInSeconds < 0) return kAXErrorIllegalArgument;
  const double t = timeoutInSeconds;
  if (element.get()->node == 0 && !sim::perHandle()) {
    // Through any system-wide element: the process's timeout; zero puts back the default.
    sim::processTimeout.store(t, std::memory_order_relaxed);
  } else if (element.get()->node == 0) {
    element.get()->timeout.store(t > 0 ? t : sim::kDefaultTimeout, std::memory_order_relaxed);
  } else {
    // Zero makes the element use the process-wide timeout again.
    element.get()->timeout.store(t, std::memory_order_relaxed);
  }
  return kAXErrorSuccess;
}

AXError AXUIElementCopyElementAtPosition(const AXUIElement& application, float x, float y,
                                         AXUIElement* element) {
  *element = nullptr;
  if (auto disabled = sim::beginCall()) return *disabled;
  if (!application) return kAXErrorIllegalArgument;
  // Through the system-wide element, or through an application's element (for that application's
  // windows only); any other element does not take the query.
  const int asked = application.get()->node;
  const int32_t askedPid = application.get()->pid;
  std::optional<int32_t> only;
  if (asked != 0) {
    const bool isApplication = sim::readWorld([&](sim::World& w) {
      if (asked < 0) return true;
      for (const sim::App& app : w.apps) {
        if (app.pid == askedPid && app.axRoot == asked) return true;
      }
      return false;
    });
    if (!isApplication) return kAXErrorIllegalArgument;
    only = askedPid;
  }
  sim::countRoundTrip();
  const double timeout = sim::timeoutOf(application);
  const Point p{static_cast<double>(x), static_cast<double>(y)};
  // An application element of a process without an interface, or of one that has ended, cannot
  // answer.
  if (asked < 0) return kAXErrorCannotComplete;
  if (asked > 0) {
    if (auto error = sim::readWorld([&](sim::World& w) { return sim::unreachable(w, asked); })) {
      return *error;
    }
  }

  struct Hit {
    std::optional<AXError> error;
    int node = 0;
    double delay = 0;
  };
  const Hit hit = sim::readWorld([&](sim::World& w) {
    if (only) {
      sim::appendRecord(w.applicationQueries, sim::ApplicationQuery{*only, p, timeout});
    } else {
      sim::appendRecord(w.systemWideQueries, p);
      sim::appendRecord(w.systemWideQueryInTap, sim::inTapCallback());
      sim::appendRecord(w.systemWideQueryTimeouts, timeout);
    }
    Hit h;
    const auto found = sim::elementAtPosition(w, p, only);
    if (const AXError* error = std::get_if<AXError>(&found)) {
      h.error = *error;
      return h;
    }
    h.node = std::get<int>(found);
    h.error = sim::unreachable(w, h.node);
    if (!h.error) h.delay = w.nodes.at(h.node).delay;
    return h;
  });
  if (hit.error) return *hit.error;
  if (!sim::waitForAnswer(hit.delay, timeout)) return kAXErrorCannotComplete;

  return sim::readWorld([&](sim::World& w) {
    if (auto error = sim::unreachable(w, hit.node)) return *error;
    const sim::AXNode& node = w.nodes.at(hit.node);
    if (node.hitError) return *node.hitError;
    if (!node.hitNoElement) *element = sim::makeElement(w, hit.node, timeout);
    return kAXErrorSuccess;
  });
}

// Answered from the element itself: no message to the application, so no delay, no timeout and
// no failure once the application has ended.
AXError AXUIElementGetPid(const AXUIElement& element, int32_t* pid) {
  if (!element || element.get()->node == 0) return kAXErrorIllegalArgument;
  const int id = element.get()->node;
  const bool fails = sim::readWorld([&](sim::World& w) {
    const auto it = w.nodes.find(id);
    return it != w.nodes.end() && it->second.pidFails;
  });
  if (fails) return kAXErrorFailure;
  *pid = element.get()->pid;
  return kAXErrorSuccess;
}

AXError AXUIElementCopyAttributeValue(const AXUIElement& element, std::string_view attribute,
                                      std::optional<AXValue>* value) {
  value->reset();
  return sim::onElement(
      element,
      [&](sim::World& w, const sim::AXNode& node, double timeout) {
        if (const auto it = node.attributes.find(attribute); it != node.attributes.end()) {
          return sim::explicitAttribute(w, it->second, timeout, value);
        }
        return sim::derivedAttribute(w, node, attribute, timeout, value);
      },
      sim::Access{false, {attribute}});
}

AXError AXUIElementCopyMultipleAttributeValues(const AXUIElement& element,
                                               const std::vector<std::string>& attributes,
                                               AXCopyMultipleAttributeOptions options,
                                               std::vector<std::optional<AXValue>>* values) {
  values->clear();
  if (auto disabled = sim::beginCall()) return *disabled;
  if (!element) return kAXErrorIllegalArgument;
  const std::vector<std::string_view> asked(attributes.begin(), attributes.end());
  sim::countRoundTrip(element, sim::Access{false, asked});
  const int id = element.get()->node;
  const double timeout = sim::timeoutOf(element);
  // One round trip: the element's delay passes once, however many attributes are asked for; the
  // delays of the attributes asked for add up, unless the application refuses the call without
  // working any out.
  const bool refused = sim::readWorld([](sim::World& w) { return w.axMultipleNotImplemented; });
  if (id != 0) {
    const AXError e = sim::reach(id, timeout, refused ? std::vector<std::string_view>{} : asked);
    if (e != kAXErrorSuccess) return e;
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

// Whether the attribute may be written; an attribute the element does not answer at all is
// unsupported.
AXError AXUIElementIsAttributeSettable(const AXUIElement& element, std::string_view attribute,
                                       bool* settable) {
  *settable = false;
  return sim::onElement(
      element,
      [&](sim::World& w, const sim::AXNode& node, double) {
        const auto names = sim::attributeNames(w, node);
        const bool answers = std::find(names.begin(), names.end(), attribute) != names.end();
        *settable = sim::isSettable(w, node, attribute);
        return answers || *settable ? kAXErrorSuccess : kAXErrorAttributeUnsupported;
      },
      sim::Access{false, {attribute}});
}

// Writes go through the selection model (selection.cpp): what the element lets be written, and
// what it answers afterwards.
AXError AXUIElementSetAttributeValue(const AXUIElement& element, std::string_view attribute,
                                     const AXValue& value) {
  return sim::onElement(
      element,
      [&](sim::World& w, const sim::AXNode& node, double) {
        return sim::writeAttribute(w, node.id, attribute, value);
      },
      sim::Access{true, {attribute}});
}

}  // namespace platform
