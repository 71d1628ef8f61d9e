// The window's pages and the page groups of its controls, as closed sets the rules switch over.
#pragma once

#include <string_view>

namespace orvane {

// The five pages that can be shown.
enum class windowPage { login, workspace, create, logs, settings };

// The group a control belongs to: one page's own, the navigation column (`shell`, shown on every
// page but login) or `common` (shown on every page).
enum class pageGroup { login, workspace, create, logs, settings, shell, common };

// The group of the page's own controls.
constexpr pageGroup groupOf(windowPage p) {
  switch (p) {
    case windowPage::login:
      return pageGroup::login;
    case windowPage::workspace:
      return pageGroup::workspace;
    case windowPage::create:
      return pageGroup::create;
    case windowPage::logs:
      return pageGroup::logs;
    case windowPage::settings:
      return pageGroup::settings;
  }
  return pageGroup::common;
}

// The page's name: "login", "workspace", "create", "logs" or "settings" (test traces, listings).
constexpr std::string_view pageName(windowPage p) {
  switch (p) {
    case windowPage::login:
      return "login";
    case windowPage::workspace:
      return "workspace";
    case windowPage::create:
      return "create";
    case windowPage::logs:
      return "logs";
    case windowPage::settings:
      return "settings";
  }
  return "";
}

}  // namespace orvane
