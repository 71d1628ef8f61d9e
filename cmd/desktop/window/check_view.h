// What the window shows of a connection check's reply: the status line's text, the result box's
// steps with their marks and what a failed step asks the user to do. Plain functions, tested
// natively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "window/model.h"

namespace orvane {

enum class checkMark { ok, failed, unknown };

// One step as the result box shows it.
struct checkLine {
  checkMark mark = checkMark::unknown;
  std::string label;  // window_text::kCheckLocalLabel, ...
  std::string text;   // the step's own text (with the system's reason of a failure)
  std::string hint;   // a failed step: what to do next (window_text::kCheckHint...); else empty
  bool operator==(const checkLine&) const = default;
};

struct checkView {
  std::string status;   // the first failed step's text, else kCheckAllOK or kCheckNoneFailed
  std::string box;      // one line per step: mark, label, ": ", text
  bool failed = false;  // a step failed
  std::vector<checkLine> lines;
};

// Reads the reply of the "check" route for the tunnel (its local side names the service a
// failed local step asks to start; none gives the hint without it); fails with the decoder's
// text.
Result<checkView> describeCheck(std::string_view reply, const nativeTunnel* tunnel = nullptr);

}  // namespace orvane
