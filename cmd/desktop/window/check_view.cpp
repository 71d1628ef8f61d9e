/*
 * Turns the JSON reply of a connection check into the texts and marks the window displays.
 * describeCheck decodes the reply, then walks its steps in order, using the helpers above it for
 * each step's mark, label and hint. The same pass settles the overall status, and a decoding error
 * is returned before any view is built.
 */
#include "window/check_view.h"

#include "api/check.h"
#include "api/messages.h"
#include "state/validate.h"
#include "window/messages.h"

namespace orvane {
namespace {

std::string_view markOf(std::string_view status) {
  if (status == "ok") return window_text::kCheckMarkOK;
  if (status == "failed") return window_text::kCheckMarkFailed;
  return window_text::kCheckMarkUnknown;
}

// An unknown name comes back as it is, as a view into the step's own string, so the callers copy
// it at once.
std::string_view labelOf(std::string_view name) {
  if (name == "local") return window_text::kCheckLocalLabel;
  if (name == "engine") return window_text::kCheckEngineLabel;
  if (name == "public") return window_text::kCheckPublicLabel;
  return name;
}

checkMark markKind(std::string_view status) {
  if (status == "ok") return checkMark::ok;
  if (status == "failed") return checkMark::failed;
  return checkMark::unknown;
}

std::string hintFor(const checkStep& step, const nativeTunnel* t) {
  namespace text = window_text;
  // Steps that passed or have an unknown status carry no hint.
  if (step.Status != "failed") return "";
  if (step.Name == "local") {
    if (t == nullptr) return std::string(text::kCheckHintPublic);
    if (t->Protocol == tunnelProtocol::http) {
      return std::string(text::kCheckHintWebPrefix) + localEndpoint(*t) +
             std::string(text::kCheckHintSuffix);
    }
    return std::string(text::kCheckHintGamePrefix) + std::to_string(t->LocalPort) +
           std::string(text::kCheckHintSuffix);
  }
  if (step.Name == "engine") {
    return std::string(step.Text == api_text::kCheckNotRunning ? text::kCheckHintStart
                                                               : text::kCheckHintWait);
  }
  return std::string(text::kCheckHintPublic);
}

}  // namespace

Result<checkView> describeCheck(std::string_view reply, const nativeTunnel* tunnel) {
  checkReply decoded;
  if (Status s = json::decode(reply, decoded); !s.ok()) return s.error();
  checkView view;
  bool allOK = true;
  for (const checkStep& step : decoded.Steps) {
    // The break goes before each line but the first, so the box never ends in an empty line.
    if (!view.box.empty()) view.box += '\n';
    view.box +=
        std::string(markOf(step.Status)) + " " + std::string(labelOf(step.Name)) + ": " + step.Text;
    view.lines.push_back(checkLine{markKind(step.Status), std::string(labelOf(step.Name)),
                                   step.Text, hintFor(step, tunnel)});
    // Only the first failure sets the status; later ones still add their lines and hints.
    if (step.Status == "failed" && !view.failed) {
      view.failed = true;
      view.status = step.Text;
    }
    // One unknown status is enough to clear this; a reply without steps leaves it true.
    allOK = allOK && step.Status == "ok";
  }
  if (!view.failed) {
    view.status = std::string(allOK ? window_text::kCheckAllOK : window_text::kCheckNoneFailed);
  }
  return view;
}

}  // namespace orvane
