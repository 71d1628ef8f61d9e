// The page, visibility, enable and caption rules of the window's controls, as plain functions of
// the window model. They decide; the Win32 host applies the decisions to the controls.
//
// How the window's two operations use them (`old` is the page before the change):
//   showPage(page):  old = model.page; model.page = page;
//                    each created control: ShowWindow(controlVisible(model, id)), invalidate if
//                    shown; MoveWindow(status line, statusLineRect(model.page) scaled); invalidate;
//                    updateButtons(); if (auto id = focusOnPageChange(old, page, ...))
//                    SetFocus(id).
//   updateButtons(): if (auto c = tokenCaption(model)) and *c differs from the button's text: set
//   it;
//                    each id with hasEnableRule(id): EnableWindow(controlEnabled(model, id)).
// All functions are pure and may be called on any thread with a model nobody writes meanwhile.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "window/controls.h"
#include "window/model.h"

namespace orvane {

// Whether the control is shown for the model's page. Shown when its group is the page, or
// "common", or "shell" on any page but "login"; then, on top of that: the sign-out button
// needs a user or a saved session, the list needs at least one tunnel, the URL field needs the
// "http" protocol and the host and port fields any other protocol.
bool controlVisible(const windowModel& m, const controlSpec& c);
// The same by id; false for an id outside the control table.
bool controlVisible(const windowModel& m, int id);

// Ids of the controls shown for the model, in creation order.
std::vector<int> visibleControls(const windowModel& m);

// Where the status line sits on a page, in logical units: inside the sign-in card on "login",
// along the bottom on every other page.
struct logicalRect {
  int x = 0, y = 0, width = 0, height = 0;

  bool operator==(const logicalRect&) const = default;
};
logicalRect statusLineRect(windowPage page);

// The page's first input: "login" the user name, or the password when the user name field holds
// a name already (`usernameFilled`), "workspace" the list, "create" the name, "logs" the log box,
// "settings" the server.
int firstInput(windowPage page, bool usernameFilled);

// The control that takes the keyboard focus when the page changes from `oldPage` to `newPage`:
// nothing when the page is unchanged; otherwise `firstInput` of the new page.
std::optional<int> focusOnPageChange(windowPage oldPage, windowPage newPage, bool usernameFilled);

// The control's enabled state follows the model: the 22 push buttons and the five account and
// gateway inputs (user name, password, remember box, server, web API address). Every other
// control (the list, the log box, the create page's fields, the static texts) is never disabled.
bool hasEnableRule(int id);

// Whether the control is enabled for the model. True for every control without an enable rule.
// While busy every control with a rule is disabled.
bool controlEnabled(const windowModel& m, int id);

// The caption the token button should show: window_text::kNewToken when the selected tunnel's
// token is revoked, kRevokeToken otherwise; nothing with no selection (the caption then stays as
// it is).
std::optional<std::string_view> tokenCaption(const windowModel& m);

}  // namespace orvane
