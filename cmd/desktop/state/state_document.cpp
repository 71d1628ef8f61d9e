#include "state/state_document.h"

namespace orvane {

Result<nativeState> decodeNativeState(std::string_view text) {
  nativeState s;
  if (Status st = json::decode(text, s); !st.ok()) return st.error();
  return s;
}

}  // namespace orvane
