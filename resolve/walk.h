// The upward walk from the element under the pointer, and the look below the item it stops at:
// what each element read shows (role, URL, names), which element is the row, the last element
// and the container, and the file URL a row or an item group holds below it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/url.h"
#include "resolve/readers.h"

namespace vennick {

// What the upward walk gathered. Every element it read is kept with what was read of it, so that
// nothing is asked twice; every candidate name keeps the element that supplied it: an
// "AXFilename" entry its own element, a shown text the lowest element that showed it.
struct Walk {
  std::vector<Attributes> reads;  // the walk's elements from the hit element up, then the container
  std::optional<size_t> row;      // indices into reads
  std::optional<size_t> last;
  std::optional<size_t> container;
  std::string containerRole;
  std::optional<platform::Url> fileURL;
  // Whether the URL was found below the row or item group (which stays the target).
  bool foundInside = false;
  std::vector<std::string> names;
  std::vector<size_t> suppliers;  // one per name, same order
  // The container is Finder's Desktop (subrole "AXDesktop"): the walk met the Desktop itself.
  bool desktop = false;
  // A read the walk decides by failed (or timed out): what lies under the pointer cannot be told.
  bool failed = false;
  // The preview pane met on the way (the first only), and whether its answer ended the
  // resolution.
  bool paneSeen = false;
  bool ended = false;

  const Attributes& at(size_t index) const { return reads[index]; }
  // What was read of the element, when the walk read it.
  const Attributes* known(const platform::AXUIElement& e) const;
};

// Answers the resolution from a preview pane met on the way; false when the pane has no answer
// (nothing selected, or the file is gone) and the walk goes on.
using PaneAnswer = std::function<bool(const Attributes& pane)>;

// Walks up from the hit element: at most 8 elements below the first container, ending early at
// an element that carries a file URL, or at a read it decides by that failed. A preview pane on
// the way gets the first chance.
Walk walkUp(const platform::AXUIElement& hit, const PaneAnswer& answerFromPane);
// Where what the walk found names no file: looks for a preview pane above the container the walk
// stopped at (a pane that holds its image inside a scroll area or a list), up to the window, 12
// elements from the hit element in all, and lets it answer; whether it answered. Not above a
// window, nor above the Desktop.
bool paneAboveContainer(Walk& walk, const PaneAnswer& answerFromPane);

// What the look below a row or an item group found.
struct Inside {
  std::optional<platform::Url> fileURL;
  // A row's: its Name cell, the text the cell shows, and the element that shows it.
  std::optional<platform::AXUIElement> nameCell;
  std::optional<std::string> nameCellText;
  std::optional<platform::AXUIElement> nameText;
};

// The element below which the item's URL may lie: the row the walk met, else the lowest item group
// (an "AXGroup" with an "AXIndex") the walk met below the list it stopped at.
std::optional<size_t> itemToLookInside(const Walk& walk);
// Looks below the item for the file URL of its text or image, one item deep. Below a row only its
// Name cell counts: the cell whose text field the row's or a cell's title element names, else the
// first cell; the other cells (a date, a size, a kind, tags, comments) never name the file.
Inside lookInside(const Walk& walk, size_t item);
// Of the texts the walk collected below a row, keeps only the Name cell's text (those the walk met
// inside the Name cell, when the cell shows no text field or static text of its own): another
// cell's text under the pointer names no file.
void keepOnlyTheNameCellsText(Walk& walk, const Inside& inside);
// The file URL an item carries or holds below it, read afresh (a selected row, item group or icon).
std::optional<platform::Url> fileURLOfItem(const platform::AXUIElement& item);

// Where the walk stopped at a list without meeting a row or an item: whether the group under the
// pointer is the list's furniture, where no file lies, as on the list's empty space: a section
// shown as a group (it holds items), a section's header (its title beside a button), a group that
// shows no picture and no name (the picture-less group behind freely arranged icons). Unknown when
// what it holds cannot be read. Any other group goes on as before: one that holds a picture may be
// an item of an older release, one that shows a name may name it.
enum class ListGroup { other, furniture, unknown };
ListGroup listGroupUnderThePointer(const Walk& walk);

// Shared by the steps of a resolution.
std::string roleOf(const Attributes& read);
bool isFileURL(const std::optional<platform::Url>& u);
bool holds(const std::vector<std::string>& names, const std::string& name);
// Whether the role is one of the containers at which the walk up stops.
bool isContainer(const std::string& role);
// The members of an attribute value that is an array of elements; none for any other kind.
std::vector<platform::AXUIElement> membersOf(const std::optional<platform::AXValue>& value);
// The children of the element `read` holds, then the members of its "AXContents" that are not
// among them (a scroll area may list its document view, a column's list, only there), each of
// them of the element's own process: a view another application hosts inside it is never read.
// Nothing when either read failed or the element's process cannot be told.
std::optional<std::vector<platform::AXUIElement>> membersWithContents(const Attributes& read);

}  // namespace vennick
