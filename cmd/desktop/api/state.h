// The state document: the one JSON picture of the client that "state", "refresh" and every
// endpoint that changes something answer with. Its typed records, which the window and the
// command line decode, are in state/state_document.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "base/mutex.h"
#include "state/app.h"
#include "state/records.h"
#include "state/state_document.h"

namespace orvane {

// Builds the document under a.mu (held for the whole build) and writes it with status 200.
void handleState(app& a, responseRecorder& w) EXCLUDES(a.mu);

// The document's JSON text (without the reply's newline).
std::string stateDocumentLocked(app& a) REQUIRES(a.mu);

// Elapsed time rounded to the nearest second (halves up), as "26h3m7s", "1m1s", "0s".
std::string formatUptime(std::chrono::nanoseconds elapsed);

}  // namespace orvane
