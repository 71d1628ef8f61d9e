// What the window shows of a connection check's reply: the status line's text and the result
// box's lines. Plain functions, tested natively.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane {

struct checkView {
  std::string status;   // the first failed step's text, else kCheckAllOK or kCheckNoneFailed
  std::string box;      // one line per step: mark, label, ": ", text
  bool failed = false;  // a step failed
};

// Reads the reply of the "check" route; fails with the decoder's text.
Result<checkView> describeCheck(std::string_view reply);

}  // namespace orvane
