#include "window/check_view.h"

#include "api/check.h"
#include "window/messages.h"

namespace orvane {
namespace {

std::string_view markOf(std::string_view status) {
  if (status == "ok") return window_text::kCheckMarkOK;
  if (status == "failed") return window_text::kCheckMarkFailed;
  return window_text::kCheckMarkUnknown;
}

std::string_view labelOf(std::string_view name) {
  if (name == "local") return window_text::kCheckLocalLabel;
  if (name == "engine") return window_text::kCheckEngineLabel;
  if (name == "public") return window_text::kCheckPublicLabel;
  return name;
}

}  // namespace

Result<checkView> describeCheck(std::string_view reply) {
  checkReply decoded;
  if (Status s = json::decode(reply, decoded); !s.ok()) return s.error();
  checkView view;
  bool allOK = true;
  for (const checkStep& step : decoded.Steps) {
    if (!view.box.empty()) view.box += '\n';
    view.box +=
        std::string(markOf(step.Status)) + " " + std::string(labelOf(step.Name)) + ": " + step.Text;
    if (step.Status == "failed" && !view.failed) {
      view.failed = true;
      view.status = step.Text;
    }
    allOK = allOK && step.Status == "ok";
  }
  if (!view.failed) {
    view.status = std::string(allOK ? window_text::kCheckAllOK : window_text::kCheckNoneFailed);
  }
  return view;
}

}  // namespace orvane
