/*
 * Chooses the data folder's path without creating it; a blank variable counts as unset, and a
 * failed configuration folder lookup is passed on.
 */
#include "state/data_dir.h"

#include "base/strings.h"
#include "platform/env.h"
#include "platform/paths.h"

namespace orvane {

Result<std::string> appDataDir() {
  std::string fromEnv(trimSpace(platform::getEnv("PORTWARRENORVANE_DATA_DIR").value_or("")));
  if (!fromEnv.empty()) return fromEnv;
  Result<std::string> base = platform::userConfigDir();
  if (!base.ok()) return base.error();
  return platform::joinPath(base.value(), "PortwarrenOrvane");
}

}  // namespace orvane
