// Stand-in for the scenes until they land: the page background, the login panel and one card, so
// the host can be built and looked at. Removed when the real scenes arrive.
#include "window/scenes.h"

namespace orvane {

drawList paintLogin(const windowModel& m) {
  drawList d(m.scale);
  d.fill(scaledRect(0, 0, 432, 780, m.scale), palette::kDarkPanel);
  d.box(scaledRect(514, 142, 526, 530, m.scale), palette::kWhite, palette::kBorder, 22);
  d.lineText(554, 205, 450, 44, "Chào mừng trở lại", palette::kInk, fontRole::heading);
  return d;
}

drawList paintWorkspace(const windowModel& m) {
  drawList d(m.scale);
  d.fill(scaledRect(0, 0, 212, 780, m.scale), palette::kDarkPanel);
  d.lineText(244, 52, 540, 44, "Tunnel của bạn", palette::kInk, fontRole::heading);
  return d;
}

drawList paintScene(const windowModel& m, nativeRect client, std::optional<int>) {
  drawList d(m.scale);
  d.fill(client, palette::kPageBackground);
  d.append(m.page == "login" ? paintLogin(m) : paintWorkspace(m));
  return d;
}

drawList drawItem(const windowModel& m, const ownerDrawItem& item) {
  drawList d(m.scale);
  if (item.ctlType != kOwnerDrawButton) return d;
  d.fill(item.rect, palette::kWhite);
  d.box(item.rect, palette::kAccent, palette::kAccent, 10);
  d.text(item.rect, item.caption, palette::kWhite, fontRole::strong, textFormat::kCentred);
  return d;
}

}  // namespace orvane
