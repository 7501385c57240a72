// The trigger report: the shot square's placement and rounding, the message's six fields, the
// placeholder and capture written as PNG, the timing line, the four rotating files, and the
// private folder they live in.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/state.h"
#include "capture/report.h"
#include "capture/shot_folder.h"
#include "platform/desktop.h"
#include "platform/sim/image.h"
#include "platform/sim/screen.h"
#include "platform/sim/sim.h"
#include "platform/sim/temporary.h"
#include "tests/support/finder_worlds.h"
#include "tests/support/json_line.h"
#include "tests/support/output_capture.h"

namespace {

using platform::Point;
using platform::Rect;
using testsupport::OutputCapture;

// What one report printed: its message (parsed) and its log line.
struct Printed {
  // The parsed stdout line; JSON null when no line came or the line did not parse.
  nlohmann::json message;
  // The first stderr line; empty when none came in time.
  std::string logLine;
};

// Runs vennick::report against a simulated world of its own. A test edits `world`, calls apply()
// to hand it to the simulator, then reports and checks the message, the log line and the PNG on
// disk.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real time: captures here arrive or fail at once, so no test waits out the 3 s.
    sim::setTimeScale(1.0);
    world = sim::basicWorld();
    // Sends the shots into the fixture's own folder, which is where shotFile() looks for them.
    world.temporaryDirectory = folder.path();
    // Reports take the placeholder path unless a test grants the permission and applies the world
    // again.
    world.screenRecording = false;
    sim::setWorld(world);
    // The tests count on a fresh shotCounter here: FiveReportsRotateBackToTheFirstFile expects it
    // to be exactly 5 after five reports. FailedWriteLeavesNoStaleImage also leaves OVERLAY_PT at
    // 1e6, so a later test in the same process that expects 600-point squares needs it set anew.
    vennick::createGlobals();
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the temporary folder still exists while
    // outstanding deliveries are waited for.
    sim::waitForCaptureDeliveries();
    sim::setTimeScale(1.0);
  }
  // Changes to `world` are handed over by this call, so it belongs between an edit and the next
  // report.
  void apply() { sim::setWorld(world); }

  // Makes one report and collects what it printed, expecting one line on each stream. It uses
  // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value; on
  // failure the caller gets the default, empty parts.
  Printed report(const std::string& path, Point point, Rect rect) {
    // Must exist before the report is made, or the lines would go to the real streams.
    OutputCapture output;
    vennick::report(path, point, rect);
    Printed printed;
    const auto out = output.waitForOutLines(1, 5.0);
    const auto err = output.waitForErrLines(1, 5.0);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(err.size(), 1u);
    if (!out.empty()) printed.message = testsupport::parseJsonLine(out[0]).value_or(nullptr);
    if (!err.empty()) printed.logLine = err[0];
    return printed;
  }

  // The path of image n in slot 0, the slot a report takes here because the fixture's temporary
  // folder starts without any. n runs from 0 to 3.
  std::string shotFile(int n) const {
    return folder.path() + "/vennick-slot-0/vennick-shot-" + std::to_string(n) + ".png";
  }

  finderworlds::TempFolder folder;
  sim::World world;
};

using Ints = std::vector<int64_t>;

// The square's origin is the point less 300 on each axis, pushed into the display and then
// rounded. At (1430, 890) on 1440 x 900 that is (1130, 590), pushed back to (840, 300). Where the
// display is too small the left and top edges win: on the 500 wide display at x 2000 the right
// edge would ask for 1900, but the origin is 2000.
TEST_F(Report, PlacesTheShotAndRoundsTheFields) {
  const Rect main{0, 0, 1440, 900};
  static const struct {
    const char* name;
    Rect display;  // a second display, left of or around the main one
    Point point;
    Rect item;
    // Expected integers: the centre as x, y and the two rectangles as x, y, width, height. The
    // origin is rounded from the unrounded point, not from the rounded centre: x 297.5 gives
    // centre 298, but 297.5 - 300 = -2.5 gives origin -3, where 298 - 300 would give -2.
    Ints center, itemOut, shotRect;
  } cases[] = {
      {"centred, then rounded",
       main,
       {1000.4, 500.5},
       {10, 20, 30, 40},
       {1000, 501},
       {10, 20, 30, 40},
       {700, 201, 600, 600}},
      {"pushed in at the bottom right",
       main,
       {1430, 890},
       {0, 0, 1, 1},
       {1430, 890},
       {0, 0, 1, 1},
       {840, 300, 600, 600}},
      {"pushed in at the top left",
       main,
       {10, 10},
       {0, 0, 1, 1},
       {10, 10},
       {0, 0, 1, 1},
       {0, 0, 600, 600}},
      {"display at negative x",
       {-1920, 0, 1920, 1080},
       {-5, 540},
       {-43, 492, 76, 96},
       {-5, 540},
       {-43, 492, 76, 96},
       {-600, 240, 600, 600}},
      {"display smaller than the square",
       {2000, 0, 800, 500},
       {2400, 250},
       {0, 0, 1, 1},
       {2400, 250},
       {0, 0, 1, 1},
       {2100, 0, 600, 600}},
      {"display narrower than the square: the left edge wins",
       {2000, 0, 500, 800},
       {2250, 400},
       {0, 0, 1, 1},
       {2250, 400},
       {0, 0, 1, 1},
       {2000, 100, 600, 600}},
      {"halves away from zero",
       {-1000, -1000, 3000, 3000},
       {297.5, -302.5},
       {-10.5, -0.5, 3.5, 2.5},
       {298, -303},
       {-11, -1, 4, 3},
       {-3, -603, 600, 600}},
      {"negative width and height",
       main,
       {700, 400},
       {100, 100, -20, -30},
       {700, 400},
       {80, 70, 20, 30},
       {400, 100, 600, 600}},
      {"halves in the item",
       main,
       {100.5, 200.5},
       {62.5, 152.5, 76, 96},
       {101, 201},
       {63, 153, 76, 96},
       {0, 0, 600, 600}},
      {"on no display: the main display's bounds",
       main,
       {5000, 5000},
       {0, 0, 1, 1},
       {5000, 5000},
       {0, 0, 1, 1},
       {840, 300, 600, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from the main display, since `world` carries over from one case to the next.
    // The second display is added when it differs, so the main one is not listed twice.
    world.displays = {sim::Display{1, main, std::nullopt}};
    if (!(c.display == main)) world.displays.push_back(sim::Display{2, c.display, std::nullopt});
    apply();
    // Without the reset the cases would rotate through the four files and the check against
    // shotFile(0) would fail from the second case on.
    vennick::shotCounter = 0;
    const Printed p = report("/Users/a/b c.txt", c.point, c.item);
    // Reading a key from a const JSON value that is no object throws, so the case stops here if
    // the line did not parse.
    ASSERT_TRUE(p.message.is_object());
    // Together with the checks by name below, this shows that no further field is sent.
    EXPECT_EQ(p.message.size(), 6u);
    EXPECT_EQ(p.message["type"], "trigger");
    EXPECT_EQ(p.message["path"], "/Users/a/b c.txt");
    EXPECT_EQ(p.message["center"].get<Ints>(), c.center);
    EXPECT_EQ(p.message["item"].get<Ints>(), c.itemOut);
    EXPECT_EQ(p.message["shot"], shotFile(0));
    EXPECT_EQ(p.message["shotRect"].get<Ints>(), c.shotRect);
  }
}

// Compares the raw text, because nlohmann::json sorts an object's keys and a parsed message would
// no longer show their order. It also pins the escaping of "/" as "\/", which parsing would undo.
TEST_F(Report, FieldsGoOutInTheirOrder) {
  OutputCapture output;
  vennick::report("/x", {100, 200}, {62, 152, 76, 96});
  const auto out = output.waitForOutLines(1, 5.0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0],
            "{\"type\":\"trigger\",\"path\":\"\\/x\",\"center\":[100,200],\"item\":[62,"
            "152,76,96],\"shot\":\"" +
                std::regex_replace(shotFile(0), std::regex("/"), "\\/") +
                "\",\"shotRect\":[0,0,600,600]}");
}

// Compares the first pixel of a row with colour parts given from 0 to 1, allowing one step of 255
// for rounding: 0.93 is 237.15, so 237 and 238 pass. Alpha is not compared; rowsUniform() extends
// the result to the rest of the row.
void expectRow(const sim::Pixels& p, size_t y, double r, double g, double b) {
  EXPECT_NEAR(p.at(0, y)[0], r * 255, 1) << "row " << y;
  EXPECT_NEAR(p.at(0, y)[1], g * 255, 1) << "row " << y;
  EXPECT_NEAR(p.at(0, y)[2], b * 255, 1) << "row " << y;
}

// Compares four bytes per pixel, alpha included, with the first pixel of the same row. Rows may
// differ from each other, as they do in a vertical gradient.
bool rowsUniform(const sim::Pixels& p) {
  for (size_t y = 0; y < p.height; ++y) {
    for (size_t x = 1; x < p.width; ++x) {
      if (std::memcmp(p.at(x, y), p.at(0, y), 4) != 0) return false;
    }
  }
  return true;
}

TEST_F(Report, WithoutPermissionWritesThePlaceholder) {
  // regex_match needs the whole line to fit, so extra text or a different number of decimals
  // fails.
  const std::regex timing("backdrop: plain tint in [0-9]+\\.[0-9]{2} s");
  // Light, then dark.
  Printed p = report("/x", {700, 400}, {0, 0, 1, 1});
  EXPECT_TRUE(std::regex_match(p.logLine, timing)) << p.logLine;
  std::optional<sim::Pixels> png = sim::readPNG(shotFile(0));
  ASSERT_TRUE(png);
  // The 600-point square is written at two pixels per point.
  EXPECT_EQ(png->width, 1200u);
  EXPECT_EQ(png->height, 1200u);
  // The first and last rows hold the two ends of the gradient.
  expectRow(*png, 0, 0.93, 0.94, 0.96);
  expectRow(*png, 1199, 0.86, 0.88, 0.92);
  EXPECT_TRUE(rowsUniform(*png));

  world.defaults["AppleInterfaceStyle"] = "Dark";
  apply();
  p = report("/x", {700, 400}, {0, 0, 1, 1});
  EXPECT_TRUE(std::regex_match(p.logLine, timing)) << p.logLine;
  // The second report of this test, so the counter has moved on and the light image in file 0 is
  // left in place.
  EXPECT_EQ(p.message["shot"], shotFile(1));
  png = sim::readPNG(shotFile(1));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 1200u);
  expectRow(*png, 0, 0.19, 0.20, 0.23);
  expectRow(*png, 1199, 0.12, 0.13, 0.15);
  EXPECT_TRUE(rowsUniform(*png));
}

// Puts a red window under the reported point and looks for its colour in the PNG, which shows both
// that the screen was captured and that the square was cut at the right place.
TEST_F(Report, WithPermissionWritesTheCapture) {
  sim::Window red;
  red.number = 1;
  red.ownerPid = 200;
  red.bounds = Rect{700, 400, 50, 50};
  red.color = 0xFF0000FF;
  world.windows.push_back(red);
  world.screenRecording = true;
  apply();
  const Printed p = report("/x", {720, 420}, {0, 0, 1, 1});
  EXPECT_TRUE(
      std::regex_match(p.logLine, std::regex("backdrop: screen grab in [0-9]+\\.[0-9]{2} s")))
      << p.logLine;
  // 720 - 300 = 420 and 420 - 300 = 120; the display's edges do not come into play.
  EXPECT_EQ(p.message["shotRect"].get<Ints>(), (Ints{420, 120, 600, 600}));
  const std::optional<sim::Pixels> png = sim::readPNG(shotFile(0));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 1200u);
  // From screen points to image pixels: the distance from the square's origin, times two. This
  // gives pixel (600, 600), the reported point itself, which lies inside the window's 700 to 750
  // by 400 to 450.
  const uint8_t* at = png->at((720 - 420) * 2, (420 - 120) * 2);
  EXPECT_EQ(at[0], 255);
  EXPECT_EQ(at[1], 0);
  EXPECT_EQ(at[2], 0);
}

// The permission is there but the capture fails, so the log line must name the tint that was
// really written, not the grab that was tried.
TEST_F(Report, FailedCaptureFallsBackToThePlaceholder) {
  world.screenRecording = true;
  world.capture.captureFails = true;
  apply();
  const Printed p = report("/x", {720, 420}, {0, 0, 1, 1});
  EXPECT_TRUE(p.logLine.starts_with("backdrop: plain tint in ")) << p.logLine;
  EXPECT_EQ(sim::readPNG(shotFile(0))->width, 1200u);
}

TEST_F(Report, FiveReportsRotateBackToTheFirstFile) {
  std::vector<std::string> shots;
  // The file number is the counter modulo four, so the fifth report, at counter 4, writes file 0
  // again.
  for (int i = 0; i < 5; ++i) shots.push_back(report("/x", {10, 10}, {0, 0, 1, 1}).message["shot"]);
  EXPECT_EQ(shots, (std::vector<std::string>{shotFile(0), shotFile(1), shotFile(2), shotFile(3),
                                             shotFile(0)}));
  // The counter itself keeps growing; it is not wrapped with the file number.
  EXPECT_EQ(vennick::shotCounter, 5);
  // The temporary directory holds the slot folder only, and that four images besides its lock.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  size_t images = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.path() + "/vennick-slot-0")) {
    // Counts by extension because the slot's lock file lies in the same folder.
    if (e.path().extension() == ".png") ++images;
  }
  EXPECT_EQ(images, 4u);
}

// ---- The slot folder of this helper -------------------------------------------------------------

// Holds a slot's lock as another helper would (a lock of another open file description conflicts
// as one of another process does).
class OtherHelper {
 public:
  // Works on a new slot and on one that exists already, since create_directory accepts an existing
  // folder. The caller must check locked() to learn whether the lock was had.
  explicit OtherHelper(const std::string& slot) {
    std::filesystem::create_directory(slot);
    // A slot open to others is passed over for its mode alone. Without this the umask could leave
    // it so, and the tests would no longer show that the lock is what keeps the helper out.
    std::filesystem::permissions(slot, std::filesystem::perms::owner_all);
    fd_ = ::open((slot + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test.
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~OtherHelper() {
    // Closing the descriptor lets the lock go, so the end of the object's scope stands for the end
    // of that helper.
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// Slot 0 is locked by another and slot 1 is a link, so slot 2 is the lowest that can be had.
// shotFolder() remembers its choice between calls, which the later steps rely on.
TEST(ShotFolder, TakesTheLowestSlotNoOtherHelperHoldsAndKeepsIt) {
  finderworlds::TempFolder temporary;
  const std::string dir = temporary.path();
  const auto slot = [&](int n) { return dir + "/vennick-slot-" + std::to_string(n); };
  OtherHelper first(slot(0));
  ASSERT_TRUE(first.locked());
  // Something that is no private folder of ours is passed over.
  std::filesystem::create_directory_symlink(dir, slot(1));
  // The trailing slash must not show up doubled in the result.
  EXPECT_EQ(vennick::shotFolder(dir + "/"), slot(2));
  EXPECT_EQ(std::filesystem::status(slot(2)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Kept while held, even once a lower slot is free.
  {
    // Failing to get the lock proves that the helper holds it. Closing this second descriptor does
    // not release the helper's lock, which belongs to its own open file.
    OtherHelper blocked(slot(2));
    EXPECT_FALSE(blocked.locked());
  }
  EXPECT_EQ(vennick::shotFolder(dir), slot(2));
  // A slot folder removed under the helper is given up: another helper may make and hold it.
  std::filesystem::remove_all(slot(2));
  // The path is the same, but the folder and its lock file are new: the old lock went with the
  // removed file.
  EXPECT_EQ(vennick::shotFolder(dir), slot(2));
  OtherHelper later(slot(2));
  // Shows that the remade folder was locked again, not just created.
  EXPECT_FALSE(later.locked());
}

TEST(ShotFolder, ReusesTheSlotOfAHelperThatEnded) {
  finderworlds::TempFolder temporary;
  const std::string dir = temporary.path();
  {
    // The inner scope keeps slot 0 busy while the helper takes slot 1, and frees slot 0 on
    // leaving.
    OtherHelper ended(dir + "/vennick-slot-0");
    ASSERT_TRUE(ended.locked());
    EXPECT_EQ(vennick::shotFolder(dir), dir + "/vennick-slot-1");
  }
  // A new temporary directory: the slot is taken afresh there; the old one is let go.
  finderworlds::TempFolder other;
  EXPECT_EQ(vennick::shotFolder(other.path()), other.path() + "/vennick-slot-0");
  OtherHelper next(dir + "/vennick-slot-1");
  // Getting the lock on slot 1 proves that the helper released it when it moved to the other
  // directory.
  EXPECT_TRUE(next.locked());
  // Back in the first directory, the ended helper's slot is free again and is the lowest.
  EXPECT_EQ(vennick::shotFolder(dir), dir + "/vennick-slot-0");
}

// A folder of ours by a slot's name that others may enter is no slot: another user could have
// made it so, or read the backdrops in it.
TEST(ShotFolder, PassesOverAnOwnSlotFolderOpenToOthers) {
  finderworlds::TempFolder temporary;
  const std::string dir = temporary.path();
  ASSERT_EQ(::mkdir((dir + "/vennick-slot-0").c_str(), 0700), 0);
  // mkdir's mode is cut down by the umask, so chmod sets the exact bits.
  ASSERT_EQ(::chmod((dir + "/vennick-slot-0").c_str(), 0755), 0);
  EXPECT_EQ(vennick::shotFolder(dir), dir + "/vennick-slot-1");
  // The slot was refused before a lock file was made in it.
  EXPECT_FALSE(std::filesystem::exists(dir + "/vennick-slot-0/.lock"));
}

// Every slot name taken: a private folder of the helper's own, never the shared directory, said
// once on standard error and kept; made afresh when it goes.
TEST(ShotFolder, WithEverySlotTakenUsesAPrivateFolderOfItsOwn) {
  finderworlds::TempFolder temporary;
  const std::string dir = temporary.path();
  for (int n = 0; n < vennick::kShotSlots; ++n) {
    // A plain file under the slot's name keeps a folder from being made there.
    std::ofstream(dir + "/vennick-slot-" + std::to_string(n)) << "taken";
  }
  // Set up before the first call so that the notice is caught.
  OutputCapture output;
  const std::optional<std::string> own = vennick::shotFolder(dir);
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->starts_with(dir + "/vennick-own-")) << *own;
  struct stat info;
  // lstat does not follow links, so a link to a folder would fail the check below.
  ASSERT_EQ(::lstat(own->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A second call returns the same folder rather than making another.
  EXPECT_EQ(vennick::shotFolder(dir), own);
  std::filesystem::remove_all(*own);
  const std::optional<std::string> again = vennick::shotFolder(dir);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->starts_with(dir + "/vennick-own-")) << *again;
  EXPECT_TRUE(std::filesystem::is_directory(*again));
  // One line for the three calls: it names the first folder, and replacing that folder adds no
  // second notice.
  EXPECT_EQ(output.errLines(),
            std::vector<std::string>{
                "backdrop: no vennick-slot folder could be had; the backdrops go to " + *own});
}

TEST(ShotFolder, NothingWhereNoFolderCanBeMade) {
  // procfs lets no one create folders, root included, so this fails whatever user runs the tests.
  EXPECT_EQ(vennick::shotFolder("/proc/self/no-such-folder"), std::nullopt);
}

TEST_F(Report, JoinsTheFolderWithOneSeparator) {
  // However many slashes end the directory, the path in the message has one before the slot's
  // name.
  world.temporaryDirectory = folder.path() + "//";
  apply();
  EXPECT_EQ(report("/x", {10, 10}, {0, 0, 1, 1}).message["shot"], shotFile(0));
}

TEST_F(Report, FailedWriteLeavesNoStaleImage) {
  // Leaves a real image in file 0, the one the failing report could wrongly leave behind.
  report("/x", {10, 10}, {0, 0, 1, 1});
  ASSERT_TRUE(std::filesystem::exists(shotFile(0)));
  // A square no bitmap can hold: neither the placeholder nor its fallback can be drawn.
  vennick::OVERLAY_PT = 1e6;
  // 4 modulo 4 is 0, which aims the failing report at the file written above.
  vennick::shotCounter = 4;
  const Printed p = report("/x", {10, 10}, {0, 0, 1, 1});
  // The message still goes out and names the path, though no file is there.
  EXPECT_EQ(p.message["shot"], shotFile(0));
  EXPECT_FALSE(std::filesystem::exists(shotFile(0)));
  EXPECT_TRUE(p.logLine.starts_with("backdrop: plain tint in ")) << p.logLine;
}

// A folder at the shot path makes the write fail; it is left where it stands, empty or not.
TEST_F(Report, FailedWriteLeavesAFolderAtTheShotPathAlone) {
  // The first report makes the helper's backdrop folder.
  report("/x", {10, 10}, {0, 0, 1, 1});
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty);
    vennick::shotCounter = 0;
    // Removes the image from the first report. On the second pass nothing is there, which remove()
    // reports without an error.
    std::filesystem::remove(shotFile(0));
    std::filesystem::create_directory(shotFile(0));
    if (!empty) std::ofstream(shotFile(0) + "/keep.txt") << "kept";
    const Printed p = report("/x", {10, 10}, {0, 0, 1, 1});
    EXPECT_EQ(p.message["shot"], shotFile(0));
    EXPECT_TRUE(std::filesystem::is_directory(shotFile(0)));
    // The kept file shows that the folder's contents were not cleared to make room.
    EXPECT_EQ(std::filesystem::exists(shotFile(0) + "/keep.txt"), !empty);
    std::filesystem::remove_all(shotFile(0));
  }
}

// ---- The folder the backdrops live in -----------------------------------------------------------

class BackdropFolder : public ::testing::Test {
 protected:
  // The name of the per-user folder, from the effective user id: user 1000 gives "vennick-1000".
  std::string uidName() const { return "vennick-" + std::to_string(geteuid()); }
  // Sets the mode with chmod after the folder exists, so the umask has no say in it.
  std::string folderWithMode(const std::string& name, mode_t mode) {
    const std::string path = shared.folder(name);
    chmod(path.c_str(), mode);
    return path;
  }
  finderworlds::TempFolder shared;
};

// TMPDIR is taken when it is an absolute path to a folder closed to others; otherwise the per-user
// folder under the shared directory is used. The result ends in one slash, whether or not TMPDIR
// had one.
TEST_F(BackdropFolder, UsesTMPDIROnlyWhenPrivate) {
  const std::string mine = folderWithMode("mine", 0700);
  EXPECT_EQ(sim::privateTemporaryDirectory(mine.c_str(), shared.path()), mine + "/");
  EXPECT_EQ(sim::privateTemporaryDirectory((mine + "/").c_str(), shared.path()), mine + "/");
  const std::string own = shared.path() + "/" + uidName() + "/";
  static const struct {
    const char* name;
    mode_t mode;
  } refused[] = {{"world-writable", 01777}, {"readable by others", 0755}, {"group", 0770}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string open = folderWithMode(c.name, c.mode);
    EXPECT_EQ(sim::privateTemporaryDirectory(open.c_str(), shared.path()), own);
  }
  // A null pointer stands for TMPDIR not being set. The per-user folder exists by now, so this
  // also shows that an existing private one is used again.
  EXPECT_EQ(sim::privateTemporaryDirectory(nullptr, shared.path()), own);
  EXPECT_EQ(sim::privateTemporaryDirectory("relative/dir", shared.path()), own);
  struct stat st;
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Puts something unsuitable where the per-user folder belongs and expects a different private
// folder, whose name adds "-" and a suffix.
TEST_F(BackdropFolder, RefusesAPerUserFolderThatIsNotPrivate) {
  const std::string own = shared.path() + "/" + uidName();
  const std::string elsewhere = folderWithMode("elsewhere", 0700);
  static const struct {
    const char* name;
    // A plain function pointer: the lambdas capture nothing, so both paths are passed in.
    void (*plant)(const std::string& own, const std::string& elsewhere);
  } cases[] = {
      {"a link to another folder",
       [](const std::string& own, const std::string& elsewhere) {
         std::filesystem::create_symlink(elsewhere, own);
       }},
      {"someone else's folder",
       [](const std::string& own, const std::string&) {
         mkdir(own.c_str(), 0700);
         // Giving a folder to another user needs root's privileges, so this case needs them too.
         // The ASSERT leaves the lambda, not the whole test.
         ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
       }},
      {"a folder open to others",
       [](const std::string& own, const std::string&) {
         mkdir(own.c_str(), 0700);
         chmod(own.c_str(), 0777);
       }},
      {"a file", [](const std::string& own, const std::string&) { std::ofstream(own) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(own, elsewhere);
    const std::string chosen = sim::privateTemporaryDirectory(nullptr, shared.path());
    EXPECT_NE(chosen, own + "/");
    EXPECT_TRUE(chosen.starts_with(own + "-")) << chosen;
    // The path is checked without its trailing slash, since a link named with one would be
    // followed to its target.
    EXPECT_TRUE(sim::isPrivateFolder(chosen.substr(0, chosen.size() - 1))) << chosen;
    std::error_code ignored;
    std::filesystem::remove_all(chosen, ignored);
    // Clears the path for the next case. For a link this removes the link itself and leaves its
    // target.
    std::filesystem::remove(own, ignored);
  }
  // Nothing was written through the planted link.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(BackdropFolder, TheUsersTemporaryDirectoryIsPrivate) {
  sim::World w = sim::basicWorld();
  // With no directory set in the world, the call below has to choose one itself.
  w.temporaryDirectory.clear();
  sim::setWorld(w);
  const std::string dir = platform::NSTemporaryDirectory();
  // Also guarantees that the string is not empty, so size() - 1 below cannot wrap around.
  ASSERT_TRUE(dir.ends_with("/"));
  EXPECT_TRUE(sim::isPrivateFolder(dir.substr(0, dir.size() - 1))) << dir;
  EXPECT_EQ(platform::NSTemporaryDirectory(), dir);  // the same folder every time
}

}  // namespace
