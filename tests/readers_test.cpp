// The attribute readers against simulated elements: kinds accepted and refused, failing and slow
// calls, and the frame from position and size.
#include <gtest/gtest.h>

#include "platform/sim/sim.h"
#include "resolve/readers.h"
#include "tests/support/finder_worlds.h"

namespace {

using finderworlds::elementOf;
using platform::AXBoxedValue;
using platform::Rect;
using sim::AXAttribute;

class ReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setTimeScale(0.001);
    sim::World world = sim::basicWorld();
    const int app = finderworlds::finderApplication(world);
    node_ = sim::addElement(world, app, finderworlds::kFinderPid, "AXGroup", Rect{10, 20, 30, 40});
    other_ = sim::addElement(world, app, finderworlds::kFinderPid, "AXImage", Rect{0, 0, 5, 5});
    sim::setWorld(std::move(world));
  }
  void TearDown() override { sim::setTimeScale(1.0); }

  void set(const std::string& name, AXAttribute value) {
    sim::withWorld([&](sim::World& w) { w.nodes[node_].attributes[name] = value; });
  }
  int64_t axCalls() {
    return sim::readWorld([](sim::World& w) { return w.axCalls; });
  }
  int64_t roundTrips() {
    return sim::readWorld([](sim::World& w) { return w.axRoundTrips; });
  }

  int node_ = 0;
  int other_ = 0;
};

// What each reader gives for one attribute value.
struct Expected {
  std::optional<std::string> str;
  std::optional<std::string> url;  // the URL's text
  bool element = false;
};

TEST_F(ReadersTest, TypedReadersAcceptOnlyTheirKind) {
  const struct {
    const char* what;
    AXAttribute value;
    Expected expected;
  } cases[] = {
      {"text", std::string("report.pdf"), {"report.pdf", "report.pdf", false}},
      // The empty reference parses; callers then find no file URL in it.
      {"empty text", std::string(""), {std::nullopt, "", false}},
      {"number", 3.0, {}},
      {"boolean", true, {}},
      {"boxed point", AXBoxedValue{}, {}},
      {"other value", platform::AXOtherValue{}, {}},
      {"element", sim::AXNodeRef{other_}, {std::nullopt, std::nullopt, true}},
      {"array of elements", std::vector<sim::AXNodeRef>{{other_}}, {}},
      {"no value", sim::AXNoValue{}, {}},
      {"failure", sim::AXFailure{platform::kAXErrorCannotComplete}, {}},
      {"invalid element", sim::AXFailure{platform::kAXErrorInvalidUIElement}, {}},
      {"file URL object",
       sim::AXUrlObject{"file:///tmp/x.txt"},
       {std::nullopt, "file:///tmp/x.txt", false}},
      {"non-file URL object",
       sim::AXUrlObject{"https://example.com/"},
       {std::nullopt, "https://example.com/", false}},
      {"file URL text with escaped blank",
       std::string("file:///tmp/a%20b.txt"),
       {"file:///tmp/a%20b.txt", "file:///tmp/a%20b.txt", false}},
      {"bare absolute path", std::string("/tmp/a.txt"), {"/tmp/a.txt", "/tmp/a.txt", false}},
      {"text that is no URL", std::string("a b"), {"a b", std::nullopt, false}},
  };
  for (const auto& c : cases) {
    set("AXThing", c.value);
    const auto e = elementOf(node_);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(vennick::str(e, "AXThing"), c.expected.str) << c.what;
    const auto u = vennick::url(e, "AXThing");
    EXPECT_EQ(u ? std::optional(u->text) : std::nullopt, c.expected.url) << c.what;
    const auto el = vennick::element(e, "AXThing");
    EXPECT_EQ(el.has_value(), c.expected.element) << c.what;
    if (el) {
      EXPECT_EQ(sim::elementNode(*el), other_) << c.what;
    }
    // The raw read gives a value exactly when the call succeeded with one.
    const bool failed = std::holds_alternative<sim::AXFailure>(c.value) ||
                        std::holds_alternative<sim::AXNoValue>(c.value);
    EXPECT_EQ(vennick::attr(e, "AXThing").has_value(), !failed) << c.what;
    // Read together with other attributes, in one round trip, each reader gives the same.
    const int64_t before = roundTrips();
    const vennick::Attributes read = vennick::attrs(e, {"AXRole", "AXThing", "AXNothing"});
    EXPECT_EQ(roundTrips() - before, 1) << c.what;
    EXPECT_EQ(vennick::str(read, "AXThing"), c.expected.str) << c.what;
    const auto together = vennick::url(read, "AXThing");
    EXPECT_EQ(together ? std::optional(together->text) : std::nullopt, c.expected.url) << c.what;
    EXPECT_EQ(vennick::element(read, "AXThing").has_value(), c.expected.element) << c.what;
    EXPECT_EQ(vennick::attr(read, "AXThing").has_value(), !failed) << c.what;
    EXPECT_EQ(vennick::str(read, "AXRole"), "AXGroup") << c.what;
    EXPECT_FALSE(vennick::attr(read, "AXNothing")) << c.what;
  }
}

TEST_F(ReadersTest, AttributesReadTogetherFallBackAndAskForOthersOnTheirOwn) {
  set("AXTitle", std::string("title"));
  const auto e = elementOf(node_);
  const int64_t before = roundTrips();
  const vennick::Attributes read = vennick::attrs(e, {"AXPosition", "AXSize"});
  EXPECT_EQ(vennick::frame(read), (Rect{10, 20, 30, 40}));
  // A name that was not read with the others is read on its own.
  EXPECT_EQ(vennick::str(read, "AXTitle"), "title");
  EXPECT_EQ(roundTrips() - before, 2);

  // An application that does not implement the multiple read is asked attribute by attribute,
  // each attribute when it is first used, once; one never used costs nothing.
  sim::withWorld([](sim::World& w) { w.axMultipleNotImplemented = true; });
  const vennick::Attributes one =
      vennick::attrs(e, {"AXPosition", "AXSize", "AXTitle", "AXDescription"});
  EXPECT_EQ(roundTrips() - before, 2 + 1);
  EXPECT_EQ(vennick::frame(one), (Rect{10, 20, 30, 40}));
  EXPECT_EQ(vennick::str(one, "AXTitle"), "title");
  EXPECT_EQ(vennick::str(one, "AXTitle"), "title");
  EXPECT_EQ(roundTrips() - before, 2 + 1 + 3);
}

TEST_F(ReadersTest, ReadsAfterTheBudgetGiveNothingWithoutAsking) {
  set("AXTitle", std::string("title"));
  const auto e = elementOf(node_, 1.5f);
  {
    const vennick::ReadBudget budget(1.0);
    EXPECT_FALSE(budget.spent());
    // A read that starts in time is made, however long it takes.
    sim::withWorld([&](sim::World& w) { w.nodes[node_].delay = 1.2; });
    EXPECT_EQ(vennick::str(e, "AXTitle"), "title");
    EXPECT_TRUE(budget.spent());
    const int64_t before = axCalls();
    EXPECT_FALSE(vennick::str(e, "AXTitle"));
    EXPECT_FALSE(vennick::str(vennick::attrs(e, {"AXTitle", "AXRole"}), "AXTitle"));
    EXPECT_FALSE(vennick::frame(e));
    EXPECT_EQ(axCalls(), before);
  }
  // The budget ends with its scope.
  EXPECT_EQ(vennick::str(e, "AXTitle"), "title");
}

// Only an unsupported attribute, or one without a value, is absent; every other failure (a
// timeout among them) is told apart, alone or among attributes read together, whether the
// application answers the multiple read or each attribute on its own.
TEST_F(ReadersTest, AFailedReadIsToldApartFromAnAbsentAttribute) {
  const struct {
    const char* what;
    AXAttribute value;
    bool failed;
  } cases[] = {
      {"a value", std::string("x"), false},
      {"no value", sim::AXNoValue{}, false},
      {"unsupported", sim::AXFailure{platform::kAXErrorAttributeUnsupported}, false},
      {"no value as an error", sim::AXFailure{platform::kAXErrorNoValue}, false},
      {"timed out", sim::AXFailure{platform::kAXErrorCannotComplete}, true},
      {"failure", sim::AXFailure{platform::kAXErrorFailure}, true},
      {"element gone", sim::AXFailure{platform::kAXErrorInvalidUIElement}, true},
      {"not implemented", sim::AXFailure{platform::kAXErrorNotImplemented}, true},
  };
  for (const bool multiple : {true, false}) {
    sim::withWorld([&](sim::World& w) { w.axMultipleNotImplemented = !multiple; });
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (multiple ? ", read together" : ", read alone"));
      set("AXThing", c.value);
      const auto e = elementOf(node_);
      const vennick::Reading alone = vennick::readAttribute(e, "AXThing");
      EXPECT_EQ(alone.failed, c.failed);
      EXPECT_EQ(alone.value.has_value(), std::holds_alternative<std::string>(c.value));
      const vennick::Attributes read = vennick::attrs(e, {"AXRole", "AXThing"});
      EXPECT_EQ(vennick::failed(read, "AXThing"), c.failed);
      EXPECT_FALSE(vennick::failed(read, "AXRole"));
      EXPECT_EQ(vennick::reading(read, "AXThing").value.has_value(),
                std::holds_alternative<std::string>(c.value));
    }
  }
}

// A multiple read that fails as a whole, or a read the budget does not allow, fails every
// attribute; a slow attribute read alone fails only itself.
TEST_F(ReadersTest, WholeReadsThatFailFailEveryAttribute) {
  set("AXTitle", std::string("title"));
  const auto e = elementOf(node_, 1.5f);
  sim::withWorld([&](sim::World& w) { w.nodes[node_].attributeDelays["AXTitle"] = 1.6; });
  const vennick::Attributes together = vennick::attrs(e, {"AXRole", "AXTitle"});
  EXPECT_TRUE(vennick::failed(together, "AXRole"));
  EXPECT_TRUE(vennick::failed(together, "AXTitle"));
  EXPECT_FALSE(vennick::attr(together, "AXRole"));
  sim::withWorld([](sim::World& w) { w.axMultipleNotImplemented = true; });
  const vennick::Attributes alone = vennick::attrs(e, {"AXRole", "AXTitle"});
  EXPECT_FALSE(vennick::failed(alone, "AXRole"));
  EXPECT_EQ(vennick::str(alone, "AXRole"), "AXGroup");
  EXPECT_TRUE(vennick::failed(alone, "AXTitle"));

  sim::withWorld([&](sim::World& w) { w.nodes[node_].attributeDelays.clear(); });
  const vennick::ReadBudget budget(0);
  EXPECT_TRUE(vennick::readAttribute(e, "AXRole").failed);
  EXPECT_TRUE(vennick::failed(vennick::attrs(e, {"AXRole"}), "AXRole"));
}

TEST_F(ReadersTest, UrlOfTextIsDecodedAndKeepsItsScheme) {
  set("AXURL", std::string("file:///tmp/My%20File.txt"));
  const auto u = vennick::url(elementOf(node_), "AXURL");
  ASSERT_TRUE(u);
  EXPECT_TRUE(platform::isFileURL(*u));
  EXPECT_EQ(platform::urlPath(*u), "/tmp/My File.txt");

  set("AXURL", std::string("/tmp/My File.txt"));  // a path with a blank is no URL at all
  EXPECT_FALSE(vennick::url(elementOf(node_), "AXURL"));
  set("AXURL", std::string("/tmp/x.txt"));  // a bare path parses, but has no scheme
  const auto bare = vennick::url(elementOf(node_), "AXURL");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(platform::isFileURL(*bare));
}

TEST_F(ReadersTest, MissingAndUnsupportedAttributesGiveNothing) {
  const auto e = elementOf(node_);
  for (const char* name : {"AXNothingLikeThis", "AXURL", "AXFilename"}) {
    EXPECT_FALSE(vennick::attr(e, name)) << name;
    EXPECT_FALSE(vennick::str(e, name)) << name;
    EXPECT_FALSE(vennick::url(e, name)) << name;
    EXPECT_FALSE(vennick::element(e, name)) << name;
  }
  // The element's role and parent come from the tree itself.
  EXPECT_EQ(vennick::str(e, "AXRole"), "AXGroup");
  EXPECT_TRUE(vennick::element(e, "AXParent"));
  EXPECT_FALSE(vennick::element(e, "AXChildren"));  // an array, even of elements, is no element
}

TEST_F(ReadersTest, FrameCombinesPositionAndSize) {
  EXPECT_EQ(vennick::frame(elementOf(node_)), (Rect{10, 20, 30, 40}));
  sim::withWorld([&](sim::World& w) { w.nodes[node_].frame = Rect{5, 6, 0, 0}; });
  EXPECT_EQ(vennick::frame(elementOf(node_)), (Rect{5, 6, 0, 0}));
  sim::withWorld([&](sim::World& w) { w.nodes[node_].frame = Rect{5, 6, -3, -4}; });
  EXPECT_EQ(vennick::frame(elementOf(node_)), (Rect{5, 6, -3, -4}));
}

TEST_F(ReadersTest, FrameWithoutPositionDoesNotAskForSize) {
  set("AXPosition", sim::AXFailure{platform::kAXErrorNoValue});
  const auto e = elementOf(node_);
  const int64_t before = axCalls();
  EXPECT_FALSE(vennick::frame(e));
  EXPECT_EQ(axCalls() - before, 1);
}

TEST_F(ReadersTest, FrameRefusesValuesOfTheWrongKind) {
  const struct {
    const char* what;
    std::optional<AXAttribute> position, size;
  } cases[] = {
      {"size is text", std::nullopt, std::string("30x40")},
      {"size missing", std::nullopt, sim::AXNoValue{}},
      {"size failing", std::nullopt, sim::AXFailure{}},
      {"position is a number", 10.0, std::nullopt},
      {"position boxes a size", AXBoxedValue{platform::kAXValueCGSizeType, 1, 2}, std::nullopt},
      {"size boxes a point", std::nullopt, AXBoxedValue{platform::kAXValueCGPointType, 1, 2}},
      {"size boxes a rectangle", std::nullopt,
       AXBoxedValue{platform::kAXValueCGRectType, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    sim::withWorld([&](sim::World& w) {
      auto& attributes = w.nodes[node_].attributes;
      attributes.erase("AXPosition");
      attributes.erase("AXSize");
      if (c.position) attributes["AXPosition"] = *c.position;
      if (c.size) attributes["AXSize"] = *c.size;
    });
    EXPECT_FALSE(vennick::frame(elementOf(node_))) << c.what;
  }
}

TEST_F(ReadersTest, SlowElementGivesNothingAfterTheHandlesTimeout) {
  set("AXTitle", std::string("slow"));
  const auto e = elementOf(node_, 1.5f);
  sim::withWorld([&](sim::World& w) { w.nodes[node_].delay = 1.6; });
  EXPECT_FALSE(vennick::str(e, "AXTitle"));
  sim::withWorld([&](sim::World& w) { w.nodes[node_].delay = 1.4; });
  EXPECT_EQ(vennick::str(e, "AXTitle"), "slow");
}

}  // namespace
