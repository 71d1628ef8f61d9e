// An application object filled in memory for benchmarks: a signed-in user with n tunnels whose
// tokens are already cached (the steady state after the first document).
#pragma once

#include <memory>

#include "state/app.h"

namespace orvane::bench {

std::unique_ptr<app> appWithTunnels(int n);

}  // namespace orvane::bench
