// Deeply nested JSON for the tests of every reader of outside JSON text.
#pragma once

#include <cstddef>
#include <string>

#include "base/json.h"

namespace orvane::test_support {

// `depth` arrays, each inside the one before: "[[[]]]" for 3.
inline std::string nestedArrays(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The nestings every reader is tried with: its limit, one past it, and the tens of thousands of
// levels that a thread's stack (1 MiB on Windows) did not survive.
struct depthCase {
  size_t depth;
  bool accepted;
};
inline constexpr depthCase kDepthCases[] = {
    {json::kMaxDepth, true},
    {json::kMaxDepth + 1, false},
    {30000, false},
};

}  // namespace orvane::test_support
