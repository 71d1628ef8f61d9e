// The window logic's control surface over the real child controls of the top-level window.
// UTF-8 is turned into UTF-16 here and nowhere else in the window. Window thread only, except
// `postResult`, which request tasks call.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "window/surface.h"

namespace orvane {

// Reads a control's text: GetWindowTextW into 1024 UTF-16 units, so at most 1023 are read.
std::string windowText(HWND control);

class hwndSurface final : public controlSurface {
 public:
  // The top-level window; set once on WM_CREATE, before any control exists.
  void setWindow(HWND window) { window_ = window; }
  HWND window() const { return window_; }
  // Records a created control under its id (a null handle for one that failed).
  void add(int id, HWND control) { controls_[id] = control; }
  // The control of an id, or null; a control whose creation waits is created now.
  HWND control(int id);
  // The control of an id if it exists already, or null.
  HWND existing(int id) const;

  // Controls whose creation waits until after the first frame. `create(id)` makes one, hidden, and
  // records it with add; the surface calls it the first time anything but hiding or enabling the
  // control needs it, and keeps the enabled state asked before then for the new control.
  void setCreator(std::function<void(int id)> create) { create_ = std::move(create); }
  // What shows the check's result box (the host's themed box); without it, an information box.
  void setCheckBox(std::function<void(const checkView&, std::string_view)> show) {
    checkBox_ = std::move(show);
  }
  void defer(int id) { waiting_[id] = true; }

  std::string text(int id) override;
  void setText(int id, std::string_view text) override;
  void show(int id, bool visible) override;
  void enable(int id, bool enabled) override;
  void move(int id, controlBounds pixels) override;
  void focus(int id) override;
  std::optional<int> focusedControl() override;
  void invalidate() override;
  bool checked(int id) override;
  void setPasswordVisible(bool visible) override;
  void setListRedraw(bool on) override;
  void resetList() override;
  void addListItem(std::string_view text) override;
  void selectListItem(int index) override;
  int listSelection() override;
  int listTopIndex() override;
  textView textViewOf(int id) override;
  void scrollTextTo(int id, int line) override;
  void scrollTextToEnd(int id) override;
  void setListTopIndex(int index) override;
  bool confirm(std::string_view question) override;
  size_t ask(std::string_view question, const std::vector<std::string_view>& answers) override;
  void inform(std::string_view text, std::string_view caption) override;
  void showCheck(const checkView& view, std::string_view caption) override;
  int chooseProtocol() override;
  Status copyToClipboard(std::string_view text) override;
  void postResult() override;

 private:
  HWND window_ = nullptr;
  std::map<int, HWND> controls_;
  std::map<int, bool> waiting_;  // controls not created yet, with the enabled state they get
  std::function<void(int id)> create_;
  std::function<void(const checkView&, std::string_view)> checkBox_;
};

}  // namespace orvane
