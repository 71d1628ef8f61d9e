#include "state/config.h"

#include "base/log.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "state/app.h"
#include "state/deployment.h"

namespace orvane {
namespace {

std::string legacyServerIPv4() { return std::string(deployment::kLegacyIPv4) + ":8882"; }
std::string legacyServerWebHost() { return std::string(deployment::kDefaultWebHost) + ":8882"; }
std::string legacyWebBase() { return std::string("https://") + deployment::kDefaultGatewayHost; }

}  // namespace

std::string defaultServer() { return std::string(deployment::kDefaultGatewayHost) + ":8882"; }
std::string defaultWebBase() { return std::string("https://") + deployment::kDefaultWebHost; }

config defaultConfig() {
  config c;
  c.Server = defaultServer();
  c.WebBase = defaultWebBase();
  return c;
}

std::string encodeConfig(const config& c) { return json::encode(c, 2); }

bool migrateConfig(config& c) {
  bool changed = false;
  std::string_view server = trimSpace(c.Server);
  if (server.empty() || server == legacyServerIPv4() || server == legacyServerWebHost()) {
    changed = changed || c.Server != defaultServer();
    c.Server = defaultServer();
  }
  std::string_view webBase = trimTrailingSlashes(trimSpace(c.WebBase));
  if (webBase.empty() || webBase == legacyWebBase()) {
    changed = changed || c.WebBase != defaultWebBase();
    c.WebBase = defaultWebBase();
  }
  return changed;
}

Status writeFileAtomic(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp";
  if (Status s = platform::writeFileDurably(tmp, data); !s.ok()) return s;
  if (Status s = platform::replaceFile(tmp, path); !s.ok()) {
    platform::removeFileQuietly(tmp);
    return s;
  }
  return {};
}

std::string app::configPath() const { return platform::joinPath(dir, "config.json"); }

Status app::saveLocked() { return writeFileAtomic(configPath(), encodeConfig(cfg)); }

void app::saveOrLogLocked() {
  if (Status s = saveLocked(); !s.ok()) logLine("[desktop] save config.json: " + s.text());
}

Status app::load() {
  MutexLock lock(mu);
  cfg = defaultConfig();
  // A temporary file is only left behind by a save that never finished (the process was killed
  // or the disk failed between writing and renaming); "config.json" itself is still whole.
  platform::removeFileQuietly(configPath() + ".tmp");
  Result<std::optional<std::string>> file = platform::readFileIfExists(configPath());
  if (!file.ok()) return file.error();
  if (!file.value().has_value()) return saveLocked();

  // A value of the wrong type keeps the well-typed values already applied; no migration and no
  // save follow a decoding error.
  if (Status s = json::decode(*file.value(), cfg); !s.ok()) return s;

  if (!migrateConfig(cfg)) return {};
  return saveLocked();
}

}  // namespace orvane
