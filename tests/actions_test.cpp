// Host-requested actions: the clipboard, Finder selection, and the argument handling of probe
// and demo up to the work they queue.
#include <gtest/gtest.h>

#include <future>

#include "actions/clipboard.h"
#include "actions/path_argument.h"
#include "actions/probe_demo.h"
#include "app/state.h"
#include "channel/commands.h"
#include "channel/work_gate.h"
#include "platform/runtime.h"
#include "platform/sim/screen.h"
#include "platform/sim/sim.h"
#include "platform/url.h"
#include "tests/support/finder_worlds.h"
#include "tests/support/json_line.h"
#include "tests/support/output_capture.h"

namespace {

using testsupport::OutputCapture;
using Ints = std::vector<int64_t>;

// Runs the code under test against a simulated world, with real files in a temporary folder of the
// test's own. A test changes its copy of the world, hands it over with apply(), acts, runs the
// queues dry and reads the outcome back from the simulator. Exact equality is used for most
// outcomes, so an additional clipboard entry, reveal request or output line fails the test as
// well.
class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setTimeScale(0.1);
    world = sim::basicWorld();
    world.temporaryDirectory = folder.path();
    // The Desktop is a subfolder of the temporary folder, so paths on it, inside it and beside it
    // can all be made without touching the user's own Desktop.
    world.desktopFolder = folder.folder("Desktop");
    world.screenRecording = false;
    sim::setWorld(world);
    vennick::createGlobals();
  }
  void TearDown() override {
    // Work still queued may hold paths in the temporary folder. It is finished here, before the
    // fixture's members are destroyed, and before the time scale goes back to its normal value for
    // the next test.
    sim::drainQueues();
    sim::waitForCaptureDeliveries();
    sim::setTimeScale(1.0);
  }
  // Hands over the whole world at once. A change made to the member after this call reaches the
  // simulator only with another call.
  void apply() { sim::setWorld(world); }

  // The result is dereferenced unchecked, so this is only for paths that have a file URL.
  std::string fileURL(const std::string& path) { return platform::fileURLWithPath(path)->text; }

  finderworlds::TempFolder folder;
  // The test's own copy. What the actions change is read with sim::readWorld, not from here.
  sim::World world;
};

// Compared as a whole line, so the order of the keys and the wording are part of what the tests
// fix.
const char* const kClipError =
    R"({"type":"error","where":"clip","message":"Could not write to the clipboard"})";

// ---- Clipboard ----------------------------------------------------------------------------------

TEST_F(Actions, ClipPutsOneFileURLOnTheClipboard) {
  // The old entry is there to be displaced: a copy that appended instead of replacing would leave
  // two entries and fail the comparison below.
  world.pasteboard = {"file:///old"};
  apply();
  static const char* const names[] = {"My File.txt", "does not exist.txt", "Ünïcode ✓.txt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string path = folder.path() + "/" + name;
    // Only the first name gets a file. The other two show that a path is copied whether or not
    // anything exists there, and that one with non-ASCII letters survives the percent-encoding of
    // the URL.
    if (std::string(name) == "My File.txt") folder.file(name);
    OutputCapture output;
    vennick::copyToClipboard(path);
    EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.pasteboard; }),
              std::vector<std::string>{fileURL(path)});
    EXPECT_EQ(platform::urlPath(platform::Url{fileURL(path)}), path);  // the path arrives whole
    EXPECT_TRUE(output.outLines().empty());
  }
  // The world is not applied again inside the loop, so the count runs on: one clear for each of
  // the three copies.
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.pasteboardClears; }), 3);
}

// The clear comes before the write, so a refused write still costs the old content: one clear is
// counted and nothing is left on the clipboard.
TEST_F(Actions, ClipRefusedLeavesTheClipboardEmptyAndSaysSo) {
  world.pasteboard = {"file:///old"};
  world.pasteboardRefuses = true;
  apply();
  OutputCapture output;
  vennick::copyToClipboard(folder.path() + "/a.txt");
  EXPECT_EQ(output.waitForOutLines(1, 5.0), std::vector<std::string>{kClipError});
  EXPECT_TRUE(sim::readWorld([](sim::World& w) { return w.pasteboard; }).empty());
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.pasteboardClears; }), 1);
}

// An empty path ends as a refused write does: the old content is cleared although there is no URL
// to put in its place, and the same error line is printed.
TEST_F(Actions, ClipWithAnEmptyPathClearsAndSaysSo) {
  world.pasteboard = {"file:///old"};
  apply();
  OutputCapture output;
  vennick::copyToClipboard("");
  EXPECT_EQ(output.waitForOutLines(1, 5.0), std::vector<std::string>{kClipError});
  EXPECT_TRUE(sim::readWorld([](sim::World& w) { return w.pasteboard; }).empty());
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.pasteboardClears; }), 1);
}

// A clip that finds an earlier one still waiting for the path queue replaces it: only the last is
// carried out, and the earlier ones' shares of the bound on waiting work come back at once.
TEST_F(Actions, ALaterClipReplacesOneStillWaiting) {
  world.pasteboard = {"file:///old"};
  apply();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the path queue until the promise is fulfilled, so that the commands below pile up behind
  // it. The future is captured by value, which gives the task its own share of the state.
  platform::dispatchAsync(vennick::pathQueue(), [released] { released.wait(); });
  OutputCapture output;
  const std::string a = folder.path() + "/a.txt";
  const std::string b = folder.path() + "/b.txt";
  const std::string c = folder.path() + "/c.txt";
  const std::string shown = folder.path() + "/Sub/s.txt";
  vennick::handleLine("clip " + a);
  // A select standing between the clips is neither replaced by them nor keeps the later ones from
  // replacing the first.
  vennick::handleLine("select " + shown);
  vennick::handleLine("clip " + b);
  vennick::handleLine("clip " + c);
  // Measured while the queue is still held. Four commands went in, but only two fixed shares
  // remain, plus the lengths of the last clip's path and the select's path; without replacement
  // there would be four shares and four lengths. The blocking task went to the queue directly and
  // is not counted.
  EXPECT_EQ(vennick::waitingWorkBytes(), 2 * vennick::kWorkTaskBytes + c.size() + shown.size());
  // Must come before the drain, which would otherwise wait for a task that cannot end.
  release.set_value();
  sim::drainQueues();
  sim::runMainUntilIdle();
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.pasteboard; }),
            std::vector<std::string>{fileURL(c)});
  // A single clear shows that the replaced clips were dropped before they touched the clipboard,
  // not carried out and then overwritten.
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.pasteboardClears; }), 1);
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.revealRequests; }),
            std::vector<std::vector<std::string>>{{fileURL(shown)}});
  EXPECT_TRUE(output.outLines().empty());
  EXPECT_EQ(vennick::waitingWorkBytes(), 0u);
}

// Whatever becomes of a queued command (carried out, refused later, nothing to do), its share of
// the bound on waiting work comes back: a share kept would in time stop the reader for good.
TEST_F(Actions, EveryQueuedCommandGivesBackItsShareOfTheBound) {
  // One slash and 1,048,576 letters, so the path's own length dominates the share, and a release
  // that forgot the length would stand out.
  const std::string big = "/" + std::string(1 << 20, 'p');
  // The mix covers different ends: paths that are carried out, a clip whose path holds a NUL and
  // so is refused, a file directly on the Desktop, and a select with no path at all.
  const std::string lines[] = {
      "probe 1 1",
      "probe 700 400",
      "demo 100 100 " + big,
      "clip " + folder.path() + "/a.txt",
      "clip " + big,
      R"(clip "/a\u0000")",
      "select " + folder.path() + "/Sub/s.txt",
      "select " + folder.path() + "/Desktop/on the desktop.txt",
      "select",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 40));
    OutputCapture output;
    // An assertion, so that a share kept by one command ends the test there and is not blamed on
    // the commands after it.
    ASSERT_EQ(vennick::waitingWorkBytes(), 0u);
    vennick::handleLine(line);
    // The background queues go first, so that anything they hand to the main thread is run too
    // before the count is read.
    sim::drainQueues();
    sim::runMainUntilIdle();
    EXPECT_EQ(vennick::waitingWorkBytes(), 0u);
  }
}

// ---- Paths sent as JSON strings
// -------------------------------------------------------------------

TEST(PathArgument, DecodesExactlyOneJsonStringAndTakesAnythingElseAsText) {
  static const struct {
    const char* what;
    std::string argument;
    // No value means no path, which differs from the empty path that a pair of quotes with nothing
    // between them gives.
    std::optional<std::string> path;
  } cases[] = {
      {"plain text", "/a/b c.txt", "/a/b c.txt"},
      {"trailing space", R"("/a/Report.pdf ")", "/a/Report.pdf "},
      {"leading space", R"(" /a")", " /a"},
      {"line feed and the other short escapes", R"("/a\nb\tc\rd\be\ff\"g\\h\/i")",
       "/a\nb\tc\rd\be\ff\"g\\h/i"},
      {"escapes in either letter case, surrogate pair", R"("/caf\u00E9 \ud83d\uDE00")",
       "/caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"white space after the string", "\"/a\" \t", "/a"},
      {"raw UTF-8 inside", "\"/caf\xC3\xA9\"", "/caf\xC3\xA9"},
      {"NUL", R"("/a\u0000b")", std::nullopt},
      {"raw NUL in plain text", std::string("/a\0b", 4), std::nullopt},
      {"malformed: no closing quote", R"("/a)", R"("/a)"},
      {"malformed: unknown escape", R"("/a\q")", R"("/a\q")"},
      {"malformed: a short code unit", R"("/a\u12")", R"("/a\u12")"},
      {"malformed: lone high surrogate", R"("/a\ud83d")", R"("/a\ud83d")"},
      {"malformed: lone low surrogate", R"("/a\ude00x")", R"("/a\ude00x")"},
      {"malformed: raw control inside", "\"/a\tb\"", "\"/a\tb\""},
      {"only looks quoted: text after the string", R"("/a" b)", R"("/a" b)"},
      {"only looks quoted: two strings", R"("/a""b")", R"("/a""b")"},
      {"only looks quoted: quote later", R"(/a "b")", R"(/a "b")"},
      {"a lone quote", "\"", "\""},
      {"empty string", R"("")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vennick::pathArgument(c.argument), c.path);
  }
}

// Through the command reader, which trims the line: only the quotes keep a trailing space.
TEST_F(Actions, JsonQuotedPathsReachClipSelectAndDemoWhole) {
  const std::string spaced = folder.file("Report.pdf ");
  const std::string plain = folder.file("Report.pdf");
  const std::string broken = folder.file("a\nb.txt");
  // The two names differ only in the trailing space. Were they one path, the checks below would
  // pass without telling a kept space from a trimmed one.
  ASSERT_NE(spaced, plain);
  apply();

  OutputCapture output;
  vennick::handleLine("clip \"" + folder.path() + "/Report.pdf \"");
  sim::drainQueues();
  sim::runMainUntilIdle();
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.pasteboard; }),
            std::vector<std::string>{fileURL(spaced)});
  // Without quotes the reader trims the space away: the other file.
  vennick::handleLine("clip " + folder.path() + "/Report.pdf ");
  sim::drainQueues();
  sim::runMainUntilIdle();
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.pasteboard; }),
            std::vector<std::string>{fileURL(plain)});

  // The doubled backslash sends the two characters \n, which decoding turns into the line feed of
  // the file's name. The command itself thus stays on one line.
  vennick::handleLine("select \"" + folder.path() + "/a\\nb.txt\"");
  sim::drainQueues();
  sim::runMainUntilIdle();
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.revealRequests; }),
            std::vector<std::vector<std::string>>{{fileURL(broken)}});

  vennick::handleLine("demo 100 200 \"" + folder.path() + "/Report.pdf \"");
  sim::drainQueues();
  const auto lines = output.waitForOutLines(1, 5.0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ((*testsupport::parseJsonLine(lines[0]))["path"], spaced);
}

// The three commands answer a missing path differently: clip clears the clipboard and reports,
// select does nothing and stays silent, demo prints its usage. The two-line list at the end also
// proves the select's silence, as a line from it would stand between the other two.
TEST_F(Actions, JsonQuotedPathWithANulIsNoPath) {
  world.pasteboard = {"file:///old"};
  apply();
  OutputCapture output;
  vennick::handleLine(R"(clip "/a\u0000b")");
  sim::drainQueues();
  sim::runMainUntilIdle();
  EXPECT_EQ(output.waitForOutLines(1, 5.0), std::vector<std::string>{kClipError});
  EXPECT_TRUE(sim::readWorld([](sim::World& w) { return w.pasteboard; }).empty());

  vennick::handleLine(R"(select "/a/b\u0000c")");
  sim::drainQueues();
  sim::runMainUntilIdle();
  EXPECT_TRUE(sim::readWorld([](sim::World& w) { return w.revealRequests; }).empty());

  vennick::handleLine(R"(demo 1 2 "/a\u0000")");
  EXPECT_EQ(
      output.waitForOutLines(2, 5.0),
      (std::vector<std::string>{
          kClipError, R"({"type":"error","where":"demo","message":"usage: demo X Y PATH"})"}));
  // Drained before the counter is read, so that a report queued by mistake would have been
  // counted.
  sim::drainQueues();
  EXPECT_EQ(vennick::shotCounter, 0);
}

// ---- Finder selection ---------------------------------------------------------------------------

TEST_F(Actions, SelectRevealsItemsNotLyingDirectlyOnTheDesktop) {
  const std::string desktop = *world.desktopFolder;
  const std::string inside = folder.file("Desktop/Projects/plan b.txt");
  const std::string home = folder.file("notes.txt");
  // What decides is the folder the path lies in once its dots are resolved.
  // Desktop/Projects/../d.txt lies directly on the Desktop and is not revealed, while
  // Desktop/../notes.txt lies beside it and is. The Desktop folder itself lies in its parent, so
  // it is revealed. Whether the file exists plays no part.
  static const struct {
    const char* name;
    std::string path;
    bool revealed;
  } cases[] = {
      {"directly on the Desktop", folder.file("Desktop/a b.txt"), false},
      {"on the Desktop through a dot", desktop + "/./c.txt", false},
      {"on the Desktop through a parent step", desktop + "/Projects/../d.txt", false},
      {"on the Desktop, not existing", desktop + "/missing.txt", false},
      {"in a folder inside the Desktop", inside, true},
      {"the Desktop folder itself", desktop, true},
      {"beside the Desktop", home, true},
      {"beside the Desktop through a parent step", desktop + "/../notes.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without requests: applying the world replaces the simulator's state,
    // including what the case before left there.
    world.revealRequests.clear();
    apply();
    OutputCapture output;
    vennick::selectInFinder(c.path);
    const auto requests = sim::readWorld([](sim::World& w) { return w.revealRequests; });
    if (c.revealed) {
      // The URL as made from the path, not standardised.
      EXPECT_EQ(requests, std::vector<std::vector<std::string>>{{fileURL(c.path)}});
    } else {
      EXPECT_TRUE(requests.empty());
    }
    EXPECT_TRUE(output.outLines().empty());
  }
}

// The path is of the kind that is not revealed while the Desktop is known. With no Desktop folder
// to compare against, it gets the ordinary reveal.
TEST_F(Actions, SelectWithoutADesktopFolderAlwaysReveals) {
  world.desktopFolder.reset();
  apply();
  const std::string path = folder.file("Desktop/a.txt");
  vennick::selectInFinder(path);
  EXPECT_EQ(sim::readWorld([](sim::World& w) { return w.revealRequests; }),
            std::vector<std::vector<std::string>>{{fileURL(path)}});
}

// Unlike clip, which reports an empty path, select passes over it in silence.
TEST_F(Actions, SelectWithAnEmptyPathDoesNothing) {
  OutputCapture output;
  vennick::selectInFinder("");
  EXPECT_TRUE(sim::readWorld([](sim::World& w) { return w.revealRequests; }).empty());
  EXPECT_TRUE(output.outLines().empty());
}

// ---- Probe --------------------------------------------------------------------------------------

TEST_F(Actions, ProbeChecksItsPointThenResolvesThere) {
  static const char* const bad[] = {"", "100", "100 abc", "abc 100", "nan 1", "1 inf"};
  for (const char* rest : bad) {
    SCOPED_TRACE(rest);
    OutputCapture output;
    vennick::probe(rest);
    EXPECT_EQ(output.waitForOutLines(1, 5.0),
              std::vector<std::string>{
                  R"({"type":"error","where":"probe","message":"usage: probe X Y"})"});
  }
  // Lets a wrongly accepted point reach its query before the list of queries is checked for being
  // empty.
  sim::drainQueues();
  EXPECT_TRUE(sim::readWorld([](sim::World& w) { return w.systemWideQueries; }).empty());

  OutputCapture output;
  // A third part after the two numbers is ignored, not refused.
  vennick::probe("100 200 300");
  sim::drainQueues();
  const auto queries = sim::readWorld([](sim::World& w) { return w.systemWideQueries; });
  // front() on an empty list is undefined, so the test stops here if no query was made. Only the
  // first query is held to the point; later ones are left open.
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.front(), (platform::Point{100, 200}));
}

// ---- Demo ---------------------------------------------------------------------------------------

TEST_F(Actions, DemoRefusesWhatItCannotReport) {
  // Several spaces between X and Y count as one, so "100  200" still lacks a path. 1e400 overflows
  // a double. 9.3e18 is a finite double but lies beyond the 64-bit integer limit of about 9.22e18,
  // so it could not be reported as a whole number; the negative case does the same at the lower
  // end.
  static const char* const bad[] = {
      "",
      "100 200",
      "100 200 ",
      "100  200",
      "abc 200 /x",
      "100 x /x",
      "nan 200 /x",
      "100 inf /x",
      "1e400 0 /x",
      "9.3e18 0 /x",
      "0 -9.3e18 /x",
      // The space before the mark joins it: "200" and the path are one part, so there is no PATH.
      "100 200 \xCC\x81x",
  };
  for (const char* rest : bad) {
    SCOPED_TRACE(rest);
    OutputCapture output;
    vennick::demo(rest);
    EXPECT_EQ(output.waitForOutLines(1, 5.0),
              std::vector<std::string>{
                  R"({"type":"error","where":"demo","message":"usage: demo X Y PATH"})"});
  }
  sim::drainQueues();
  EXPECT_EQ(vennick::shotCounter, 0);  // no report was queued
}

TEST_F(Actions, DemoReportsAroundThePoint) {
  // Exactly one space after Y separates it from the path; a second one belongs to the path, as in
  // " /x". A relative path and negative coordinates are accepted.
  static const struct {
    const char* rest;
    const char* path;
    // The item is left, top, width and height, centred on the point: for 100 and 200, 100 - 38 =
    // 62 and 200 - 48 = 152, with 76 by 96 as the size. Halves round up here, not to the even
    // number: 100.5 becomes 101 and its left edge 62.5 becomes 63.
    Ints center, item;
  } cases[] = {
      {"100.5 200.5 /x", "/x", {101, 201}, {63, 153, 76, 96}},
      {"100 200 /Users/a/My File.txt", "/Users/a/My File.txt", {100, 200}, {62, 152, 76, 96}},
      {"100 200  /x", " /x", {100, 200}, {62, 152, 76, 96}},
      {"100   200 /x y ", "/x y ", {100, 200}, {62, 152, 76, 96}},
      {"-50 -60 p", "p", {-50, -60}, {-88, -108, 76, 96}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    OutputCapture output;
    // Called directly, not through the command reader, whose trimming would take the trailing
    // space of "/x y " before the path was parsed.
    vennick::demo(c.rest);
    sim::drainQueues();
    const auto lines = output.waitForOutLines(1, 5.0);
    ASSERT_EQ(lines.size(), 1u);
    const auto message = testsupport::parseJsonLine(lines[0]);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["type"], "trigger");
    EXPECT_EQ((*message)["path"], c.path);
    EXPECT_EQ((*message)["center"].get<Ints>(), c.center);
    EXPECT_EQ((*message)["item"].get<Ints>(), c.item);
    EXPECT_EQ(output.waitForErrLines(1, 5.0).size(), 1u);  // the timing line
  }
}

}  // namespace
