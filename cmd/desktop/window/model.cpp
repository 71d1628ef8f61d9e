/*
 * Derives sign-in, selection and startability from the model on each call; a negative index is
 * rejected before the cast, which would make it huge.
 */
#include "window/model.h"

namespace orvane {

bool signedIn(const windowModel& m) { return m.state.User.has_value(); }

const nativeTunnel* selected(const windowModel& m) {
  if (m.selectedIndex < 0) return nullptr;
  auto index = static_cast<std::size_t>(m.selectedIndex);
  if (index >= m.state.Tunnels.size()) return nullptr;
  return &m.state.Tunnels[index];
}

bool canStart(const nativeTunnel& t) { return !t.TokenRevoked && t.TokenSaved && !t.disabled(); }

}  // namespace orvane
