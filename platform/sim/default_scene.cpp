// The embedded default scene: one display, the menu bar and the Dock, Finder with a list-view
// window over a folder of example files as a Mac with Finder's default settings shows it (a plain
// title, no AXDocument, each item's file URL on its name field, the position query answering
// the row's cells), and Finder's Desktop with three icons whose frames cover their pictures only.
// docs/simulator.md describes it.
#include "platform/sim/scene.h"

namespace sim {

std::string_view defaultSceneText() {
  static const char* const text = R"json({
  "os": "14.0",
  "permissions": { "accessibility": true, "screenRecording": true },
  "displays": [ { "id": 1, "bounds": [0, 0, 1440, 900], "scale": 2 } ],
  "desktopColor": "#3A6EA5",
  "desktopFolder": "$ROOT/Desktop",
  "files": [
    { "path": "$ROOT/Documents/Report.pdf", "text": "%PDF-1.4 example\n" },
    { "path": "$ROOT/Documents/Notes.txt", "text": "Shopping: milk, bread\n", "extensionHidden": true },
    { "path": "$ROOT/Documents/Budget 2024.numbers", "text": "example\n" },
    { "path": "$ROOT/Documents/Photos", "folder": true },
    { "path": "$ROOT/Desktop/Welcome.txt", "text": "Welcome to the simulated desktop.\n" },
    { "path": "$ROOT/Desktop/Screenshot.png", "text": "not really a PNG\n", "extensionHidden": true },
    { "path": "$ROOT/Desktop/Report alias", "text": "an alias of Report.pdf\n" }
  ],
  "apps": [
    { "pid": 100, "bundleId": "com.apple.finder",
      "ui": { "name": "finder", "role": "AXApplication", "title": "Finder",
        "attributes": { "AXWindows": { "elements": ["finder-window", "desktop"] } }, "children": [
        { "name": "finder-window", "role": "AXWindow", "subrole": "AXStandardWindow",
          "identifier": "FinderWindow", "title": "Documents",
          "attributes": { "AXDocument": { "failure": -25212 } }, "frame": [160, 120, 900, 560],
          "children": [
            { "role": "AXToolbar", "frame": [160, 120, 900, 52] },
            { "role": "AXSplitGroup", "frame": [160, 172, 900, 508], "children": [
              { "role": "AXScrollArea", "frame": [160, 172, 180, 508], "children": [
                { "role": "AXOutline", "description": "sidebar", "frame": [160, 172, 180, 508],
                  "children": [
                    { "role": "AXRow", "frame": [160, 180, 180, 28], "children": [
                      { "role": "AXCell", "frame": [160, 180, 180, 28], "children": [
                        { "role": "AXStaticText", "value": "Documents",
                          "frame": [190, 185, 140, 18] } ] } ] },
                    { "role": "AXRow", "frame": [160, 208, 180, 28], "children": [
                      { "role": "AXCell", "frame": [160, 208, 180, 28], "children": [
                        { "role": "AXStaticText", "value": "Desktop",
                          "frame": [190, 213, 140, 18] } ] } ] } ] } ] },
              { "role": "AXSplitGroup", "frame": [340, 172, 720, 508], "children": [
                { "role": "AXScrollArea", "frame": [340, 172, 720, 508], "children": [
                  { "name": "list", "role": "AXOutline", "description": "list view",
                    "frame": [340, 172, 720, 508], "children": [
                      { "role": "AXGroup", "frame": [340, 172, 720, 28], "children": [
                        { "role": "AXButton", "title": "Name", "frame": [340, 172, 320, 28] },
                        { "role": "AXButton", "title": "Date Modified", "frame": [660, 172, 220, 28] },
                        { "role": "AXButton", "title": "Size", "frame": [880, 172, 180, 28] } ] },
                      { "name": "row-report", "role": "AXRow", "subrole": "AXOutlineRow",
                        "frame": [340, 200, 720, 28], "children": [
                        { "name": "cell-report", "role": "AXCell", "hitStops": true,
                          "attributes": { "AXTitleUIElement": { "element": "text-report" } },
                          "frame": [340, 200, 320, 28], "children": [
                          { "role": "AXImage", "frame": [348, 206, 16, 16] },
                          { "name": "text-report", "role": "AXTextField", "value": "Report.pdf",
                            "filename": "Report.pdf", "url": "file://$ROOT/Documents/Report.pdf",
                            "frame": [370, 205, 280, 18] } ] },
                        { "role": "AXCell", "hitStops": true, "frame": [660, 200, 220, 28], "children": [
                          { "role": "AXStaticText", "value": "Today at 09:12", "frame": [668, 205, 200, 18] } ] } ] },
                      { "name": "row-notes", "role": "AXRow", "subrole": "AXOutlineRow",
                        "frame": [340, 228, 720, 28], "children": [
                        { "name": "cell-notes", "role": "AXCell", "hitStops": true,
                          "attributes": { "AXTitleUIElement": { "element": "text-notes" } },
                          "frame": [340, 228, 320, 28], "children": [
                          { "role": "AXImage", "frame": [348, 234, 16, 16] },
                          { "name": "text-notes", "role": "AXTextField", "value": "Notes",
                            "filename": "Notes", "url": "file://$ROOT/Documents/Notes.txt",
                            "frame": [370, 233, 280, 18] } ] },
                        { "role": "AXCell", "hitStops": true, "frame": [660, 228, 220, 28], "children": [
                          { "role": "AXStaticText", "value": "Yesterday at 18:40", "frame": [668, 233, 200, 18] } ] } ] },
                      { "name": "row-budget", "role": "AXRow", "subrole": "AXOutlineRow",
                        "frame": [340, 256, 720, 28], "children": [
                        { "name": "cell-budget", "role": "AXCell", "hitStops": true,
                          "attributes": { "AXTitleUIElement": { "element": "text-budget" } },
                          "frame": [340, 256, 320, 28], "children": [
                          { "role": "AXImage", "frame": [348, 262, 16, 16] },
                          { "name": "text-budget", "role": "AXTextField", "value": "Budget 2024.numbers",
                            "filename": "Budget 2024.numbers", "url": "file://$ROOT/Documents/Budget%202024.numbers",
                            "frame": [370, 261, 280, 18] } ] },
                        { "role": "AXCell", "hitStops": true, "frame": [660, 256, 220, 28], "children": [
                          { "role": "AXStaticText", "value": "3 Mar 2024 at 11:05", "frame": [668, 261, 200, 18] } ] } ] },
                      { "name": "row-photos", "role": "AXRow", "subrole": "AXOutlineRow",
                        "frame": [340, 284, 720, 28], "children": [
                        { "name": "cell-photos", "role": "AXCell", "hitStops": true,
                          "attributes": { "AXTitleUIElement": { "element": "text-photos" } },
                          "frame": [340, 284, 320, 28], "children": [
                          { "role": "AXImage", "frame": [348, 290, 16, 16] },
                          { "name": "text-photos", "role": "AXTextField", "value": "Photos",
                            "filename": "Photos", "url": "file://$ROOT/Documents/Photos/",
                            "frame": [370, 289, 280, 18] } ] },
                        { "role": "AXCell", "hitStops": true, "frame": [660, 284, 220, 28], "children": [
                          { "role": "AXStaticText", "value": "12 Jan 2026 at 08:30", "frame": [668, 289, 200, 18] } ] } ] } ] } ] } ] } ] } ] },
        { "name": "desktop", "role": "AXScrollArea", "subrole": "AXDesktop", "description": "desktop",
          "attributes": { "AXWindow": { "element": "desktop" } }, "frame": [0, 0, 1440, 900],
          "children": [
            { "name": "desktop-icons", "role": "AXGroup",
              "attributes": { "AXWindow": { "element": "desktop" } },
              "frame": [0, 0, 1440, 900], "children": [
              { "name": "icon-welcome", "role": "AXImage", "title": "Welcome.txt", "filename": "Welcome.txt",
                "url": "file://$ROOT/Desktop/Welcome.txt",
                "attributes": { "AXWindow": { "element": "desktop" } }, "frame": [1346, 40, 64, 64] },
              { "name": "icon-screenshot", "role": "AXImage", "title": "Screenshot",
                "filename": "Screenshot", "url": "file://$ROOT/Desktop/Screenshot.png",
                "attributes": { "AXWindow": { "element": "desktop" } }, "frame": [1346, 150, 64, 64] },
              { "name": "icon-alias", "role": "AXImage", "title": "Report alias",
                "filename": "Report alias",
                "attributes": { "AXWindow": { "element": "desktop" } }, "frame": [1346, 260, 64, 64] } ] } ] } ] } },
    { "pid": 300, "bundleId": "com.apple.dock",
      "ui": { "name": "dock", "role": "AXApplication", "title": "Dock", "children": [
        { "name": "dock-list", "role": "AXList", "frame": [470, 836, 500, 60] } ] } }
  ],
  "windows": [
    { "number": 6, "owner": 88, "bounds": [0, 0, 1440, 24], "color": "#ECECEC", "layer": 25 },
    { "number": 5, "owner": 300, "bounds": [470, 836, 500, 60], "color": "#D8D8E0",
      "ui": "dock-list", "layer": 20 },
    { "number": 4, "owner": 300, "bounds": [0, 0, 1440, 900], "color": "#00000000",
      "ui": "dock", "ignoresPointer": true, "layer": 20 },
    { "number": 2, "owner": 100, "bounds": [160, 120, 900, 560], "color": "#F4F4F6",
      "ui": "finder-window" },
    { "number": 1, "owner": 100, "bounds": [0, 0, 1440, 900], "color": "#3A6EA5",
      "ui": "desktop", "layer": -2147483603 }
  ]
})json";
  return text;
}

}  // namespace sim
