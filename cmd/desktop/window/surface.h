// What the window's logic asks of its controls and of the system around them. The Win32 host
// implements it over the real controls (window/win32/); tests implement it in memory. Every call
// is made on the window thread, except `postResult`, which request tasks call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "window/check_view.h"
#include "window/controls.h"

namespace orvane {

class controlSurface {
 public:
  virtual ~controlSurface() = default;

  // A control's text as the user sees it (at most 1023 UTF-16 units, as UTF-8), and replacing it.
  virtual std::string text(int id) = 0;
  virtual void setText(int id, std::string_view text) = 0;

  // Shows or hides a control; a control that is shown is also repainted.
  virtual void show(int id, bool visible) = 0;
  virtual void enable(int id, bool enabled) = 0;
  // Moves and resizes a control, in pixels, and repaints it.
  virtual void move(int id, controlBounds pixels) = 0;
  virtual void focus(int id) = 0;
  // The control that has the keyboard focus; nothing when no control of the window has it (the
  // window is inactive, or the focused control was disabled or hidden, which takes the focus away).
  virtual std::optional<int> focusedControl() = 0;
  // Asks for a repaint of the whole client area, without erasing.
  virtual void invalidate() = 0;

  // Whether a check box is checked.
  virtual bool checked(int id) = 0;
  // The password field shows its text in clear (true) or as "*" (false); repainted with erasing.
  virtual void setPasswordVisible(bool visible) = 0;

  // The tunnel list.
  virtual void setListRedraw(bool on) = 0;
  virtual void resetList() = 0;
  virtual void addListItem(std::string_view text) = 0;
  virtual void selectListItem(int index) = 0;
  // The selected index, negative for none.
  virtual int listSelection() = 0;
  // The index of the first visible item (0 for an empty list), and scrolling the list so that the
  // item is the first visible one, or as near as the list's length allows. Selecting an item
  // scrolls it into view; nothing else here scrolls.
  virtual int listTopIndex() = 0;
  virtual void setListTopIndex(int index) = 0;

  // A multi-line text's view (the log box): the first line shown, and whether the last line is
  // shown (also when every line fits).
  struct textView {
    int firstLine = 0;
    bool atEnd = true;
  };
  virtual textView textViewOf(int id) = 0;
  // Scrolls the text so that the line is the first one shown, as far as the text allows.
  virtual void scrollTextTo(int id, int line) = 0;
  // Scrolls the text so that its last line is shown at the bottom, with the lines' beginnings.
  virtual void scrollTextToEnd(int id) = 0;

  // A yes/no question captioned window_text::kConfirm; true only for yes.
  virtual bool confirm(std::string_view question) = 0;
  // A question with two or three answers captioned window_text::kConfirm, the last answer being
  // the one that changes nothing (also what closing the box or Esc gives, and the default
  // button): the index of the answer chosen.
  virtual size_t ask(std::string_view question, const std::vector<std::string_view>& answers) = 0;
  // The connection check's result box (captioned with the tunnel's name), in the window's theme,
  // over the window until the user closes it.
  virtual void showCheck(const checkView& view, std::string_view caption) = 0;
  // An information box with an OK button.
  virtual void inform(std::string_view text, std::string_view caption) = 0;
  // The protocol menu under the chooser: 10001, 10002 or 10003, or 0 when dismissed.
  virtual int chooseProtocol() = 0;
  // Puts the text on the clipboard, or fails with the clipboard texts of window_text.
  virtual Status copyToClipboard(std::string_view text) = 0;

  // Tells the window thread that a result waits in the desktop's slot (the result message).
  // Called on a request task's thread; must be safe to call from any thread.
  virtual void postResult() = 0;
};

}  // namespace orvane
