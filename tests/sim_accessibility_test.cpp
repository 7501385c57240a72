// The simulated desktop's Accessibility interface, running applications and window list: the
// answers, failures and timings the helper's logic relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "platform/runtime.h"
#include "platform/sim/sim.h"
#include "platform/window_server.h"

namespace {

using namespace platform;
using sim::AXNodeRef;
using sim::World;

constexpr int32_t kFinder = 100;
constexpr int32_t kOther = 200;

sim::Window makeWindow(int number, int32_t owner, std::optional<Rect> bounds,
                       std::optional<double> alpha = 1.0, int axNode = 0, bool onScreen = true) {
  sim::Window w;
  w.number = number;
  w.ownerPid = owner;
  w.bounds = bounds;
  w.alpha = alpha;
  w.axNode = axNode;
  w.onScreen = onScreen;
  return w;
}

// A Finder window at (100, 100, 400 × 300) with a list view (outline, one row with a text field),
// behind an overlay window of another application without an element, and in front of a second
// Finder window.
struct Desk {
  World world = sim::basicWorld();
  int app = 0, window = 0, outline = 0, row = 0, text = 0, backWindow = 0;

  Desk() {
    world.apps.push_back(sim::App{kOther, "com.example.other", false, 0});
    app = sim::addElement(world, 0, kFinder, "AXApplication");
    window = sim::addElement(world, app, kFinder, "AXWindow", Rect{100, 100, 400, 300});
    const int split =
        sim::addElement(world, window, kFinder, "AXSplitGroup", Rect{100, 120, 400, 280});
    outline = sim::addElement(world, split, kFinder, "AXOutline", Rect{150, 120, 350, 280});
    row = sim::addElement(world, outline, kFinder, "AXRow", Rect{150, 140, 350, 20});
    text = sim::addElement(world, row, kFinder, "AXTextField", Rect{170, 140, 200, 20});
    backWindow = sim::addElement(world, app, kFinder, "AXWindow", Rect{0, 0, 800, 600});
    world.windows.push_back(makeWindow(1, kOther, Rect{0, 0, 1440, 25}));
    world.windows.push_back(makeWindow(2, kFinder, Rect{100, 100, 400, 300}, 1.0, window));
    world.windows.push_back(makeWindow(3, kFinder, Rect{0, 0, 800, 600}, 1.0, backWindow));
  }
};

class SimAccessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setTimeScale(0.001);
    sim::setWorld(desk.world);
    sim::resetMessagingTimeout();
    systemWide = AXUIElementCreateSystemWide();
  }
  void TearDown() override { sim::setTimeScale(1.0); }

  AXError hit(double x, double y, AXUIElement* element) {
    return AXUIElementCopyElementAtPosition(systemWide, static_cast<float>(x),
                                            static_cast<float>(y), element);
  }

  Desk desk;
  AXUIElement systemWide;
};

TEST_F(SimAccessibility, HitTestDescendsIntoTheFrontmostWindowWithAnElement) {
  static const struct {
    const char* name;
    double x, y;
    AXError error;
    int Desk::*node;  // nullptr: no element
  } cases[] = {
      {"text field in a row", 200, 150, kAXErrorSuccess, &Desk::text},
      {"row outside its text field", 400, 150, kAXErrorSuccess, &Desk::row},
      {"window title bar", 300, 110, kAXErrorSuccess, &Desk::window},
      // Its application has no tree to answer with.
      {"overlay without element answers for its owner", 300, 10, kAXErrorCannotComplete, nullptr},
      {"window's right edge belongs to the window behind", 500, 150, kAXErrorSuccess,
       &Desk::backWindow},
      {"text field's right edge belongs to the row", 370, 150, kAXErrorSuccess, &Desk::row},
      {"outside every window", 1000, 800, kAXErrorNoValue, nullptr},
  };
  for (const auto& c : cases) {
    AXUIElement element;
    EXPECT_EQ(hit(c.x, c.y, &element), c.error) << c.name;
    EXPECT_EQ(sim::elementNode(element), c.node ? desk.*c.node : 0) << c.name;
    EXPECT_EQ(bool(element), c.node != nullptr) << c.name;
  }
  const auto queries = sim::readWorld([](World& w) { return w.systemWideQueries; });
  ASSERT_EQ(queries.size(), std::size(cases));
  EXPECT_EQ(queries[0], (Point{200, 150}));

  // An element that stops the hit (Finder's list cells) answers for its children's points.
  sim::withWorld([&](World& w) { w.nodes[desk.row].hitStops = true; });
  AXUIElement element;
  EXPECT_EQ(hit(200, 150, &element), kAXErrorSuccess);
  EXPECT_EQ(sim::elementNode(element), desk.row);
}

TEST_F(SimAccessibility, ApplicationElementsAttributeNamesAndElementIdentity) {
  sim::withWorld([&](World& w) {
    w.apps[0].axRoot = desk.app;
    w.nodes[desk.text].attributes["AXValue"] = std::string("Alpha.txt");
    w.nodes[desk.text].attributes["AXHelp"] = sim::AXFailure{kAXErrorAttributeUnsupported};
    w.nodes[desk.text].attributes["AXTitle"] = sim::AXFailure{kAXErrorCannotComplete};
  });
  const AXUIElement finder = AXUIElementCreateApplication(kFinder);
  EXPECT_EQ(sim::elementNode(finder), desk.app);

  // Handles are made afresh; equality and the hash follow the element.
  AXUIElement element;
  ASSERT_EQ(hit(200, 150, &element), kAXErrorSuccess);
  std::optional<AXValue> window;
  ASSERT_EQ(AXUIElementCopyAttributeValue(element, "AXWindow", &window), kAXErrorSuccess);
  std::optional<AXValue> parent;
  const AXUIElement& windowElement = std::get<AXUIElement>(*window);
  ASSERT_EQ(AXUIElementCopyAttributeValue(windowElement, "AXParent", &parent), kAXErrorSuccess);
  const AXUIElement& parentElement = std::get<AXUIElement>(*parent);
  EXPECT_FALSE(parentElement == finder);
  EXPECT_TRUE(CFEqual(parentElement, finder));
  EXPECT_EQ(CFHash(parentElement), CFHash(finder));
  EXPECT_FALSE(CFEqual(windowElement, finder));
  EXPECT_FALSE(CFEqual(element, AXUIElement()));

  // Names: the derived ones the element answers, then its explicit ones, except those it does
  // not support; a failing one is still listed.
  std::vector<std::string> names;
  ASSERT_EQ(AXUIElementCopyAttributeNames(element, &names), kAXErrorSuccess);
  EXPECT_EQ(names, (std::vector<std::string>{"AXRole", "AXParent", "AXChildren", "AXWindow",
                                             "AXPosition", "AXSize", "AXTitle", "AXValue"}));
  ASSERT_EQ(AXUIElementCopyAttributeNames(finder, &names), kAXErrorSuccess);
  EXPECT_EQ(names, (std::vector<std::string>{"AXRole", "AXChildren"}));

  // A process without an interface, and one that does not run: made, but not answering.
  for (const int32_t pid : {kOther, 4242}) {
    const AXUIElement none = AXUIElementCreateApplication(pid);
    ASSERT_TRUE(none);
    EXPECT_EQ(AXUIElementCopyAttributeNames(none, &names), kAXErrorCannotComplete) << pid;
    int32_t answered = 0;
    EXPECT_EQ(AXUIElementGetPid(none, &answered), kAXErrorSuccess);
    EXPECT_EQ(answered, pid);
    EXPECT_FALSE(CFEqual(none, finder));
  }
  EXPECT_TRUE(CFEqual(AXUIElementCreateApplication(4242), AXUIElementCreateApplication(4242)));
  EXPECT_FALSE(CFEqual(AXUIElementCreateApplication(4242), AXUIElementCreateApplication(kOther)));

  sim::withWorld([](World& w) { w.accessibilityTrusted = false; });
  EXPECT_EQ(AXUIElementCopyAttributeNames(finder, &names), kAXErrorAPIDisabled);
}

// Asked through an application's element, the position query sees that application's windows
// only, and gives up after that element's own timeout, whatever the process-wide one is.
TEST_F(SimAccessibility, PositionQueryThroughAnApplicationElement) {
  sim::withWorld([&](World& w) {
    w.apps[0].axRoot = desk.app;
    w.nodes[desk.text].delay = 0.8;
  });
  const AXUIElement finder = AXUIElementCreateApplication(kFinder);
  AXUIElement element;
  // Another application's window in front is not Finder's: the query looks through it.
  ASSERT_EQ(AXUIElementCopyElementAtPosition(finder, 300, 10, &element), kAXErrorSuccess);
  EXPECT_EQ(sim::elementNode(element), desk.backWindow);
  EXPECT_EQ(AXUIElementCopyElementAtPosition(finder, 1000, 800, &element), kAXErrorNoValue);
  EXPECT_FALSE(element);

  // A slow element: the process-wide 0.3 s gives up, the application element's 1.5 s does not.
  ASSERT_EQ(AXUIElementSetMessagingTimeout(systemWide, 0.3f), kAXErrorSuccess);
  EXPECT_EQ(hit(200, 150, &element), kAXErrorCannotComplete);
  EXPECT_EQ(AXUIElementCopyElementAtPosition(finder, 200, 150, &element), kAXErrorCannotComplete);
  ASSERT_EQ(AXUIElementSetMessagingTimeout(finder, 1.5f), kAXErrorSuccess);
  ASSERT_EQ(AXUIElementCopyElementAtPosition(finder, 200, 150, &element), kAXErrorSuccess);
  EXPECT_EQ(sim::elementNode(element), desk.text);
  EXPECT_NEAR(sim::messagingTimeout(), 0.3, 1e-6);
  const auto queries = sim::readWorld([](World& w) { return w.applicationQueries; });
  ASSERT_EQ(queries.size(), 4u);
  EXPECT_EQ(queries.back().pid, kFinder);
  EXPECT_EQ(queries.back().position, (Point{200, 150}));
  EXPECT_NEAR(queries.back().timeout, 1.5, 1e-6);
  EXPECT_EQ(sim::readWorld([](World& w) { return w.systemWideQueries.size(); }), 1u);

  // An application without an interface cannot answer; an element that is no application's does
  // not take the query; an application that has ended does not answer.
  EXPECT_EQ(
      AXUIElementCopyElementAtPosition(AXUIElementCreateApplication(kOther), 300, 10, &element),
      kAXErrorCannotComplete);
  AXUIElement row;
  ASSERT_EQ(hit(400, 150, &row), kAXErrorSuccess);
  EXPECT_EQ(AXUIElementCopyElementAtPosition(row, 400, 150, &element), kAXErrorIllegalArgument);
  sim::withWorld([](World& w) {
    for (auto& app : w.apps)
      if (app.pid == kFinder) app.terminated = true;
  });
  EXPECT_EQ(AXUIElementCopyElementAtPosition(finder, 400, 150, &element), kAXErrorCannotComplete);
}

TEST_F(SimAccessibility, AWindowThatIgnoresThePointerIsLookedThroughEvenWithAnElement) {
  sim::withWorld([&](World& w) { w.windows[1].ignoresPointer = true; });
  AXUIElement element;
  EXPECT_EQ(hit(200, 150, &element), kAXErrorSuccess);
  EXPECT_EQ(sim::elementNode(element), desk.backWindow);
}

TEST_F(SimAccessibility, OffScreenWindowsAndNodeFailuresAtTheHit) {
  sim::withWorld([&](World& w) {
    w.windows[1].onScreen = false;  // the front Finder window is hidden
    w.nodes[desk.backWindow].hitError = kAXErrorCannotComplete;
  });
  AXUIElement element;
  EXPECT_EQ(hit(200, 150, &element), kAXErrorCannotComplete);
  EXPECT_FALSE(element);

  sim::withWorld([&](World& w) {
    w.nodes[desk.backWindow].hitError.reset();
    w.nodes[desk.backWindow].hitNoElement = true;
  });
  EXPECT_EQ(hit(200, 150, &element), kAXErrorSuccess);
  EXPECT_FALSE(element);
}

// The platform's rule: one timeout for the process, set through any system-wide element (zero
// puts back the default); other elements use it unless they have their own.
TEST_F(SimAccessibility,
       OneProcessWideTimeoutForEverySystemWideHandleAndEveryElementWithoutItsOwn) {
  sim::withWorld([&](World& w) { w.nodes[desk.text].delay = 0.5; });
  AXUIElement other = AXUIElementCreateSystemWide();
  AXUIElementSetMessagingTimeout(systemWide, 0.3f);
  EXPECT_DOUBLE_EQ(sim::elementTimeout(other), sim::elementTimeout(systemWide));
  EXPECT_NEAR(sim::messagingTimeout(), 0.3, 1e-6);
  AXUIElement element;
  EXPECT_EQ(AXUIElementCopyElementAtPosition(other, 200, 150, &element), kAXErrorCannotComplete);

  // A longer one set through the second handle holds for the first as well.
  AXUIElementSetMessagingTimeout(other, 1.5f);
  ASSERT_EQ(hit(200, 150, &element), kAXErrorSuccess);
  // The element has no timeout of its own: it follows the process-wide value as it changes.
  EXPECT_DOUBLE_EQ(sim::elementTimeout(element), 1.5);
  AXUIElementSetMessagingTimeout(systemWide, 0.3f);
  EXPECT_NEAR(sim::elementTimeout(element), 0.3, 1e-6);
  std::optional<AXValue> role;
  EXPECT_EQ(AXUIElementCopyAttributeValue(element, "AXRole", &role), kAXErrorCannotComplete);
  // Its own timeout outlasts the delay while the process-wide value stays 0.3 s, and zero puts it
  // back on the process-wide value.
  AXUIElementSetMessagingTimeout(element, 1.5f);
  EXPECT_EQ(AXUIElementCopyAttributeValue(element, "AXRole", &role), kAXErrorSuccess);
  EXPECT_NEAR(sim::messagingTimeout(), 0.3, 1e-6);
  AXUIElementSetMessagingTimeout(element, 0.0f);
  EXPECT_EQ(AXUIElementCopyAttributeValue(element, "AXRole", &role), kAXErrorCannotComplete);
  // Elements handed out by an element with its own timeout do not inherit it.
  ASSERT_EQ(hit(400, 150, &element), kAXErrorSuccess);
  AXUIElementSetMessagingTimeout(element, 1.5f);
  std::optional<AXValue> children;
  ASSERT_EQ(AXUIElementCopyAttributeValue(element, "AXChildren", &children), kAXErrorSuccess);
  EXPECT_NEAR(sim::elementTimeout(std::get<std::vector<AXUIElement>>(*children)[0]), 0.3, 1e-6);
  // Zero through a system-wide element puts back the platform's default.
  AXUIElementSetMessagingTimeout(other, 0.0f);
  EXPECT_DOUBLE_EQ(sim::messagingTimeout(), 6.0);
  EXPECT_EQ(AXUIElementSetMessagingTimeout(other, -1.0f), kAXErrorIllegalArgument);
}

TEST_F(SimAccessibility, PerHandleTimeoutsScene_BelongToTheHandleAndAreInherited) {
  sim::withWorld([&](World& w) {
    w.perHandleTimeouts = true;
    w.nodes[desk.text].delay = 0.5;
  });
  AXUIElementSetMessagingTimeout(systemWide, 0.3f);
  AXUIElement element;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hit(200, 150, &element), kAXErrorCannotComplete);
  EXPECT_FALSE(element);
  // The call gave up after the timeout, scaled: 0.3 ms, well before the delay's 0.5 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(300));

  // A second system-wide element has its own default timeout and waits the delay out.
  AXUIElement patient = AXUIElementCreateSystemWide();
  EXPECT_DOUBLE_EQ(sim::elementTimeout(patient), 6.0);
  ASSERT_EQ(AXUIElementCopyElementAtPosition(patient, 200, 150, &element), kAXErrorSuccess);
  EXPECT_EQ(sim::elementNode(element), desk.text);
  EXPECT_DOUBLE_EQ(sim::elementTimeout(element), 6.0);

  // Elements handed out through a short-timeout handle inherit its timeout.
  AXUIElementSetMessagingTimeout(systemWide, 1.5f);
  ASSERT_EQ(hit(400, 150, &element), kAXErrorSuccess);
  EXPECT_DOUBLE_EQ(sim::elementTimeout(element), 1.5);
  std::optional<AXValue> children;
  ASSERT_EQ(AXUIElementCopyAttributeValue(element, "AXChildren", &children), kAXErrorSuccess);
  const auto& kids = std::get<std::vector<AXUIElement>>(*children);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_DOUBLE_EQ(sim::elementTimeout(kids[0]), 1.5);
  // Its 0.5 s delay fits the inherited 1.5 s; a shorter timeout on that handle makes it fail.
  std::optional<AXValue> role;
  EXPECT_EQ(AXUIElementCopyAttributeValue(kids[0], "AXRole", &role), kAXErrorSuccess);
  AXUIElementSetMessagingTimeout(kids[0], 0.1f);
  EXPECT_EQ(AXUIElementCopyAttributeValue(kids[0], "AXRole", &role), kAXErrorCannotComplete);
  EXPECT_FALSE(role);

  const auto timeouts = sim::readWorld([](World& w) { return w.systemWideQueryTimeouts; });
  ASSERT_EQ(timeouts.size(), 3u);
  EXPECT_NEAR(timeouts[0], 0.3, 1e-6);
  EXPECT_DOUBLE_EQ(timeouts[1], 6.0);
  EXPECT_DOUBLE_EQ(timeouts[2], 1.5);
}

TEST_F(SimAccessibility, VanishedNodesAndDeadApplications) {
  AXUIElement element;
  ASSERT_EQ(hit(200, 150, &element), kAXErrorSuccess);
  std::optional<AXValue> value;
  int32_t pid = 0;

  sim::withWorld([&](World& w) { w.apps[0].terminated = true; });
  EXPECT_EQ(AXUIElementCopyAttributeValue(element, "AXRole", &value), kAXErrorCannotComplete);
  // The process id is held in the element: it is still there once the application has ended.
  EXPECT_EQ(AXUIElementGetPid(element, &pid), kAXErrorSuccess);
  EXPECT_EQ(pid, kFinder);
  AXUIElement none;
  EXPECT_EQ(hit(200, 150, &none), kAXErrorCannotComplete);

  sim::withWorld([&](World& w) {
    w.apps[0].terminated = false;
    w.nodes.erase(desk.text);
  });
  EXPECT_EQ(AXUIElementCopyAttributeValue(element, "AXRole", &value), kAXErrorInvalidUIElement);
  pid = 0;
  EXPECT_EQ(AXUIElementGetPid(element, &pid), kAXErrorSuccess);
  EXPECT_EQ(pid, kFinder);
}

TEST_F(SimAccessibility, ProcessIdentifiers) {
  AXUIElement element;
  ASSERT_EQ(hit(200, 150, &element), kAXErrorSuccess);
  int32_t pid = 0;
  EXPECT_EQ(AXUIElementGetPid(element, &pid), kAXErrorSuccess);
  EXPECT_EQ(pid, kFinder);
  EXPECT_EQ(AXUIElementGetPid(systemWide, &pid), kAXErrorIllegalArgument);
  sim::withWorld([&](World& w) { w.nodes[desk.text].pidFails = true; });
  EXPECT_EQ(AXUIElementGetPid(element, &pid), kAXErrorFailure);
}

TEST_F(SimAccessibility, AttributesExplicitThenDerived) {
  const int icon = sim::readWorld([&](World& w) {
    const int id = sim::addElement(w, desk.row, kFinder, "");  // no frame, no role
    w.nodes[desk.text].attributes["AXValue"] = std::string("report.pdf");
    w.nodes[desk.text].attributes["AXURL"] = sim::AXUrlObject{"file:///Users/a/report.pdf"};
    w.nodes[desk.text].attributes["AXTitle"] = sim::AXFailure{kAXErrorCannotComplete};
    w.nodes[desk.text].attributes["AXDocument"] = sim::AXNoValue{};
    w.nodes[desk.text].attributes["AXRole"] = std::string("AXStaticText");
    w.nodes[desk.text].attributes["AXSelectedChildren"] =
        std::vector<AXNodeRef>{{desk.row}, {0}, {9999}};
    w.nodes[desk.text].attributes["AXTopLevelUIElement"] = AXNodeRef{9999};
    return id;
  });
  AXUIElement text;
  ASSERT_EQ(hit(200, 150, &text), kAXErrorSuccess);
  const AXUIElement iconElement = [&] {
    std::optional<AXValue> v;
    AXUIElement row;
    EXPECT_EQ(hit(400, 150, &row), kAXErrorSuccess);
    EXPECT_EQ(AXUIElementCopyAttributeValue(row, "AXChildren", &v), kAXErrorSuccess);
    const auto& kids = std::get<std::vector<AXUIElement>>(*v);
    EXPECT_EQ(kids.size(), 2u);
    return kids.at(1);
  }();
  ASSERT_EQ(sim::elementNode(iconElement), icon);

  auto read = [](const AXUIElement& e, const char* name) {
    std::optional<AXValue> v;
    const AXError error = AXUIElementCopyAttributeValue(e, name, &v);
    return std::make_pair(error, v);
  };

  auto [e1, value] = read(text, "AXValue");
  EXPECT_EQ(e1, kAXErrorSuccess);
  EXPECT_EQ(std::get<std::string>(*value), "report.pdf");
  auto [e2, url] = read(text, "AXURL");
  EXPECT_EQ(std::get<Url>(*url), Url{"file:///Users/a/report.pdf"});
  EXPECT_EQ(read(text, "AXTitle").first, kAXErrorCannotComplete);
  auto [e3, document] = read(text, "AXDocument");
  EXPECT_EQ(e3, kAXErrorSuccess);
  EXPECT_FALSE(document);
  EXPECT_EQ(std::get<std::string>(*read(text, "AXRole").second), "AXStaticText");
  auto [e4, selected] = read(text, "AXSelectedChildren");
  const auto& elements = std::get<std::vector<AXUIElement>>(*selected);
  ASSERT_EQ(elements.size(), 2u);  // the null reference is left out, the stale one stays
  EXPECT_EQ(sim::elementNode(elements[0]), desk.row);
  EXPECT_EQ(read(elements[1], "AXRole").first, kAXErrorInvalidUIElement);
  EXPECT_EQ(read(text, "AXTopLevelUIElement").first, kAXErrorNoValue);

  // Derived answers.
  EXPECT_EQ(sim::elementNode(std::get<AXUIElement>(*read(text, "AXParent").second)), desk.row);
  EXPECT_EQ(sim::elementNode(std::get<AXUIElement>(*read(text, "AXWindow").second)), desk.window);
  const auto position = std::get<AXBoxedValue>(*read(text, "AXPosition").second);
  Point p;
  ASSERT_TRUE(AXValueGetValue(position, kAXValueCGPointType, &p));
  EXPECT_EQ(p, (Point{170, 140}));
  const auto size = std::get<AXBoxedValue>(*read(text, "AXSize").second);
  Size s;
  ASSERT_TRUE(AXValueGetValue(size, kAXValueCGSizeType, &s));
  EXPECT_EQ(s, (Size{200, 20}));
  auto [e5, noKids] = read(text, "AXChildren");
  EXPECT_EQ(e5, kAXErrorSuccess);
  EXPECT_TRUE(std::get<std::vector<AXUIElement>>(*noKids).empty());
  EXPECT_EQ(read(text, "AXFilename").first, kAXErrorAttributeUnsupported);

  EXPECT_EQ(read(iconElement, "AXRole").first, kAXErrorNoValue);
  EXPECT_EQ(read(iconElement, "AXPosition").first, kAXErrorNoValue);
  EXPECT_EQ(read(iconElement, "AXSize").first, kAXErrorNoValue);

  // A window is not its own window; the application has no window and no parent.
  AXUIElement window;
  ASSERT_EQ(hit(300, 110, &window), kAXErrorSuccess);
  EXPECT_EQ(read(window, "AXWindow").first, kAXErrorNoValue);
  const AXUIElement app = std::get<AXUIElement>(*read(window, "AXParent").second);
  EXPECT_EQ(read(app, "AXParent").first, kAXErrorNoValue);

  EXPECT_EQ(read(systemWide, "AXRole").first, kAXErrorAttributeUnsupported);
}

// A read's outcome as text, so that single and multiple reads can be compared.
std::string describe(AXError code, const std::optional<AXValue>& value) {
  if (code != kAXErrorSuccess) return "error " + std::to_string(code);
  if (!value) return "none";
  struct Visitor {
    std::string operator()(const AXOtherValue&) const { return "other"; }
    std::string operator()(const std::string& t) const { return "text " + t; }
    std::string operator()(const Url& u) const { return "url " + u.text; }
    std::string operator()(const AXUIElement& e) const {
      return "element " + std::to_string(sim::elementNode(e));
    }
    std::string operator()(const std::vector<AXUIElement>& es) const {
      std::string out = "elements";
      for (const auto& e : es) out += " " + std::to_string(sim::elementNode(e));
      return out;
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const { return "number " + std::to_string(d); }
    std::string operator()(const AXBoxedValue& b) const {
      return "boxed " + std::to_string(b.type) + " " + std::to_string(b.a) + " " +
             std::to_string(b.b);
    }
  };
  return std::visit(Visitor{}, *value);
}

// An entry of the multiple read: a boxed error stands for that attribute's failure.
std::string describeEntry(const std::optional<AXValue>& entry) {
  if (entry) {
    if (const auto* boxed = std::get_if<AXBoxedValue>(&*entry)) {
      AXError code = kAXErrorSuccess;
      if (AXValueGetValue(*boxed, kAXValueAXErrorType, &code)) return describe(code, std::nullopt);
    }
  }
  return describe(kAXErrorSuccess, entry);
}

TEST_F(SimAccessibility, MultipleReadAnswersEachAttributeAsTheSingleReadInOneRoundTrip) {
  sim::withWorld([&](World& w) {
    auto& a = w.nodes[desk.text].attributes;
    a["AXValue"] = std::string("report.pdf");
    a["AXURL"] = sim::AXUrlObject{"file:///Users/a/report.pdf"};
    a["AXTitle"] = sim::AXFailure{kAXErrorCannotComplete};
    a["AXDocument"] = sim::AXNoValue{};
    a["AXSelectedChildren"] = std::vector<AXNodeRef>{{desk.row}, {9999}};
    a["AXTopLevelUIElement"] = AXNodeRef{9999};
    a["AXHelp"] = 2.5;
    w.nodes[desk.text].delay = 0.5;
  });
  const std::vector<std::string> names = {
      "AXValue",  "AXURL",     "AXTitle", "AXDocument", "AXRole",     "AXSelectedChildren",
      "AXParent", "AXHelp",    "AXSize",  "AXPosition", "AXChildren", "AXTopLevelUIElement",
      "AXWindow", "AXFilename"};
  AXUIElement text;
  ASSERT_EQ(hit(200, 150, &text), kAXErrorSuccess);
  const auto trips = [] { return sim::readWorld([](World& w) { return w.axRoundTrips; }); };

  const int64_t before = trips();
  const double start = NSProcessInfoSystemUptime();
  std::vector<std::optional<AXValue>> entries;
  ASSERT_EQ(AXUIElementCopyMultipleAttributeValues(text, names, 0, &entries), kAXErrorSuccess);
  // One round trip, and the element's delay passes once, not once per attribute.
  const double took = NSProcessInfoSystemUptime() - start;
  EXPECT_EQ(trips() - before, 1);
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, 1.0);
  ASSERT_EQ(entries.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::optional<AXValue> single;
    const AXError code = AXUIElementCopyAttributeValue(text, names[i], &single);
    EXPECT_EQ(describeEntry(entries[i]), describe(code, single)) << names[i];
  }

  // Stopping at the first failure gives that failure and no entries.
  EXPECT_EQ(
      AXUIElementCopyMultipleAttributeValues(text, {"AXValue", "AXTitle", "AXRole"},
                                             kAXCopyMultipleAttributeOptionStopOnError, &entries),
      kAXErrorCannotComplete);
  EXPECT_TRUE(entries.empty());

  // The call as a whole fails like a single read when the element does not answer in time, or
  // when the application does not implement it; either way it was a round trip.
  AXUIElementSetMessagingTimeout(text, 0.1f);
  EXPECT_EQ(AXUIElementCopyMultipleAttributeValues(text, names, 0, &entries),
            kAXErrorCannotComplete);
  EXPECT_TRUE(entries.empty());
  AXUIElementSetMessagingTimeout(text, 0);
  sim::withWorld([](World& w) { w.axMultipleNotImplemented = true; });
  const int64_t beforeRefusal = trips();
  EXPECT_EQ(AXUIElementCopyMultipleAttributeValues(text, names, 0, &entries),
            kAXErrorNotImplemented);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(trips() - beforeRefusal, 1);
  sim::withWorld([](World& w) {
    w.axMultipleNotImplemented = false;
    w.apps[0].terminated = true;
  });
  EXPECT_EQ(AXUIElementCopyMultipleAttributeValues(text, names, 0, &entries),
            kAXErrorCannotComplete);

  // Local calls are no round trips.
  const int64_t beforeLocal = trips();
  AXUIElementSetMessagingTimeout(systemWide, 1.0f);
  AXUIElementCreateSystemWide();
  int32_t pid = 0;
  AXUIElementGetPid(text, &pid);
  EXPECT_EQ(trips(), beforeLocal);
}

// A slow attribute: read alone it times out while the element's others answer; asked with others
// in one multiple read, the delays of the attributes asked for add up and the whole read fails.
TEST_F(SimAccessibility, SlowAttributesTimeOutAloneAndTakeAMultipleReadWithThem) {
  sim::withWorld([&](World& w) {
    w.nodes[desk.text].attributeDelays["AXWindow"] = 2.0;
    w.nodes[desk.text].attributeDelays["AXHelp"] = 0.6;
    w.nodes[desk.text].attributeDelays["AXTitle"] = 0.6;
  });
  AXUIElement text;
  ASSERT_EQ(hit(200, 150, &text), kAXErrorSuccess);
  AXUIElementSetMessagingTimeout(text, 1.0f);
  std::optional<AXValue> value;
  EXPECT_EQ(AXUIElementCopyAttributeValue(text, "AXWindow", &value), kAXErrorCannotComplete);
  EXPECT_EQ(AXUIElementCopyAttributeValue(text, "AXRole", &value), kAXErrorSuccess);
  const double start = NSProcessInfoSystemUptime();
  EXPECT_EQ(AXUIElementCopyAttributeValue(text, "AXHelp", &value), kAXErrorAttributeUnsupported);
  EXPECT_GE(NSProcessInfoSystemUptime() - start, 0.6);
  std::vector<std::optional<AXValue>> entries;
  EXPECT_EQ(AXUIElementCopyMultipleAttributeValues(text, {"AXRole", "AXHelp"}, 0, &entries),
            kAXErrorSuccess);
  EXPECT_EQ(AXUIElementCopyMultipleAttributeValues(text, {"AXHelp", "AXTitle"}, 0, &entries),
            kAXErrorCannotComplete);
  EXPECT_EQ(AXUIElementCopyMultipleAttributeValues(text, {"AXRole", "AXWindow"}, 0, &entries),
            kAXErrorCannotComplete);
  EXPECT_TRUE(entries.empty());
}

// Every call on an application's element is recorded with the process it went to, answered or
// not: reads, multiple reads, reads of the attribute names and writes.
TEST_F(SimAccessibility, EveryCallOnAnElementIsRecordedWithItsProcess) {
  sim::withWorld(
      [&](World& w) { w.apps[1].axRoot = sim::addElement(w, 0, kOther, "AXApplication"); });
  AXUIElement text, row;
  ASSERT_EQ(hit(200, 150, &text), kAXErrorSuccess);
  ASSERT_EQ(hit(400, 150, &row), kAXErrorSuccess);
  sim::withWorld([&](World& w) { w.nodes[desk.row].delay = 100; });
  const AXUIElement other = AXUIElementCreateApplication(kOther);
  std::optional<AXValue> value;
  std::vector<std::optional<AXValue>> entries;
  std::vector<std::string> names;
  AXUIElementCopyAttributeValue(text, "AXRole", &value);
  AXUIElementCopyMultipleAttributeValues(text, {"AXRole", "AXValue"}, 0, &entries);
  AXUIElementCopyAttributeNames(other, &names);
  AXUIElementSetAttributeValue(other, "AXSelected", AXValue{true});
  AXUIElementSetMessagingTimeout(row, 0.5f);
  EXPECT_EQ(AXUIElementCopyAttributeValue(row, "AXTitle", &value), kAXErrorCannotComplete);
  // Through the system-wide element nothing reaches an application.
  AXUIElementCopyAttributeValue(systemWide, "AXRole", &value);
  const auto accesses = sim::readWorld([](World& w) { return w.axAccesses; });
  const int otherRoot = sim::readWorld([](World& w) { return w.apps[1].axRoot; });
  ASSERT_EQ(accesses.size(), 5u);
  const struct {
    int32_t pid;
    int node;
    bool write;
    const char* attributes;
  } expected[] = {{kFinder, desk.text, false, "AXRole"},
                  {kFinder, desk.text, false, "AXRole,AXValue"},
                  {kOther, otherRoot, false, ""},
                  {kOther, otherRoot, true, "AXSelected"},
                  {kFinder, desk.row, false, "AXTitle"}};
  for (size_t i = 0; i < accesses.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(accesses[i].pid, expected[i].pid);
    EXPECT_EQ(accesses[i].node, expected[i].node);
    EXPECT_EQ(accesses[i].write, expected[i].write);
    EXPECT_EQ(accesses[i].attributes, expected[i].attributes);
  }
}

TEST_F(SimAccessibility, SelectingWritesOnlySelectableElements) {
  AXUIElement row;
  ASSERT_EQ(hit(400, 150, &row), kAXErrorSuccess);
  EXPECT_EQ(AXUIElementSetAttributeValue(row, "AXSelected", AXValue{true}), kAXErrorSuccess);
  EXPECT_EQ(AXUIElementSetAttributeValue(row, "AXValue", AXValue{true}),
            kAXErrorAttributeUnsupported);
  sim::withWorld([&](World& w) { w.nodes[desk.row].settable["AXSelected"] = false; });
  EXPECT_EQ(AXUIElementSetAttributeValue(row, "AXSelected", AXValue{true}),
            kAXErrorAttributeUnsupported);
  EXPECT_EQ(sim::readWorld([](World& w) { return w.selectedWrites; }), std::vector<int>{desk.row});
}

TEST_F(SimAccessibility, EveryCallIsCountedAndPaysTheLatency) {
  sim::withWorld([](World& w) {
    w.axCalls = 0;
    w.axLatency = 0.5;  // 0.5 ms at this time scale
  });
  const auto start = std::chrono::steady_clock::now();
  AXUIElement element;
  hit(200, 150, &element);
  std::optional<AXValue> role;
  AXUIElementCopyAttributeValue(element, "AXRole", &role);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(1000));
  EXPECT_EQ(sim::readWorld([](World& w) { return w.axCalls; }), 2);
  // Reading the process id and setting a timeout send nothing to the application: not counted,
  // no latency, and no delay of the element's either.
  sim::withWorld([&](World& w) {
    w.axLatency = 1e6;
    w.nodes[desk.text].delay = 1e6;
  });
  int32_t pid = 0;
  EXPECT_EQ(AXUIElementGetPid(element, &pid), kAXErrorSuccess);
  EXPECT_EQ(pid, kFinder);
  EXPECT_EQ(AXUIElementSetMessagingTimeout(element, 2.0f), kAXErrorSuccess);
  EXPECT_EQ(sim::readWorld([](World& w) { return w.axCalls; }), 2);
}

// ---- Running applications ----------------------------------------------------------------------

TEST(SimApplications, ByProcessAndByBundleIdentifier) {
  World w = sim::basicWorld();  // Finder 100
  w.apps.push_back(sim::App{300, "com.apple.finder", false, 0});
  w.apps.push_back(sim::App{400, "com.apple.finder", true, 0});
  sim::setWorld(w);

  auto finders = runningApplicationsWithBundleIdentifier("com.apple.finder");
  ASSERT_EQ(finders.size(), 2u);
  EXPECT_EQ(processIdentifier(finders[0]), 100);
  EXPECT_EQ(processIdentifier(finders[1]), 300);
  EXPECT_TRUE(runningApplicationsWithBundleIdentifier("com.example.none").empty());

  const NSRunningApplication dead = runningApplicationWithProcessIdentifier(400);
  ASSERT_TRUE(dead);
  EXPECT_TRUE(isTerminated(dead));
  EXPECT_FALSE(runningApplicationWithProcessIdentifier(999));

  // An application object follows its process: it is terminated once the process ends, and
  // when its entry is gone.
  const NSRunningApplication finder = runningApplicationWithProcessIdentifier(100);
  EXPECT_FALSE(isTerminated(finder));
  sim::withWorld([](World& w) { w.apps[0].terminated = true; });
  EXPECT_TRUE(isTerminated(finder));
  sim::withWorld([](World& w) { w.apps.erase(w.apps.begin()); });
  EXPECT_TRUE(isTerminated(finder));
  EXPECT_EQ(processIdentifier(finder), 100);
}

// ---- Window list -------------------------------------------------------------------------------

TEST(SimWindowList, OnScreenEntriesFrontmostFirst) {
  World w = sim::basicWorld();
  w.windows.push_back(makeWindow(7, 100, Rect{10, 20, 30, 40}, 0.5));
  w.windows.push_back(makeWindow(8, 200, Rect{0, 0, 5, 5}, 1.0, 0, false));  // off screen
  w.windows.push_back(makeWindow(9, 300, std::nullopt, std::nullopt));
  sim::Window raw;
  raw.rawEntry = PlistValue{std::string("not a dictionary")};
  w.windows.push_back(raw);
  sim::setWorld(w);

  const auto list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  const auto& first = std::get<PlistDictionary>((*list)[0].value);
  EXPECT_EQ(CGRectMakeWithDictionaryRepresentation(first.find(kCGWindowBounds)->second),
            (Rect{10, 20, 30, 40}));
  EXPECT_EQ(std::get<double>(first.find(kCGWindowAlpha)->second.value), 0.5);
  EXPECT_EQ(std::get<double>(first.find(kCGWindowOwnerPID)->second.value), 100);
  EXPECT_EQ(std::get<double>(first.find("kCGWindowNumber")->second.value), 7);
  const auto& second = std::get<PlistDictionary>((*list)[1].value);
  EXPECT_FALSE(second.contains(kCGWindowBounds));
  EXPECT_FALSE(second.contains(kCGWindowAlpha));
  EXPECT_EQ(std::get<std::string>((*list)[2].value), "not a dictionary");

  sim::withWorld([](World& w) { w.windowListFails = true; });
  EXPECT_FALSE(CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID));
}

TEST(SimWindowList, RectanglesFromTheirDictionaryForm) {
  auto dict = [](PlistDictionary d) { return PlistValue{std::move(d)}; };
  const PlistValue n{1.0};
  EXPECT_EQ(CGRectMakeWithDictionaryRepresentation(
                dict({{"X", PlistValue{-5.0}}, {"Y", n}, {"Width", n}, {"Height", n}})),
            (Rect{-5, 1, 1, 1}));
  EXPECT_FALSE(CGRectMakeWithDictionaryRepresentation(dict({{"X", n}, {"Y", n}, {"Width", n}})));
  EXPECT_FALSE(CGRectMakeWithDictionaryRepresentation(
      dict({{"X", n}, {"Y", n}, {"Width", PlistValue{std::string("1")}}, {"Height", n}})));
  EXPECT_FALSE(CGRectMakeWithDictionaryRepresentation(n));
}

}  // namespace
