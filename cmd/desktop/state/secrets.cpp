#include "state/secrets.h"

#include "base/base64.h"
#include "base/sorted_walk.h"
#include "base/strings.h"
#include "platform/secrets.h"
#include "state/app.h"
#include "state/messages.h"

namespace orvane {

Result<std::string> protectSecret(std::string_view plain) {
  if (plain.empty()) return std::string();
  Result<std::string> blob = platform::protectBytes(plain);
  if (!blob.ok()) return blob.error();
  return std::string(platform::secretPrefix()) + base64Encode(blob.value());
}

Result<std::string> unprotectSecret(std::string_view text) {
  if (text.empty()) return std::string();
  std::string_view prefix = platform::secretPrefix();
  if (!startsWith(text, prefix)) return Error(std::string(state_text::kUnsupportedSecretFormat));
  // The prefix is cut off first, so positions in the decoder's message count from the base64 text.
  Result<std::string> blob = base64Decode(text.substr(prefix.size()));
  if (!blob.ok()) return blob.error();
  return platform::unprotectBytes(blob.value());
}

void storeTunnelTokenLocked(app& a, const std::string& id, const std::string& token) {
  Result<std::string> protectedText = protectSecret(token);
  if (!protectedText.ok() || protectedText.value().empty()) return;
  a.cfg.TunnelTokens[id] = protectedText.value();
  tunnelTokenCacheLocked(a, id, token);
  a.saveOrLogLocked();
}

std::string tunnelTokenLocked(app& a, const std::string& id) {
  if (a.cache) {
    if (auto it = a.cache->find(id); it != a.cache->end()) return it->second;
  }
  auto stored = a.cfg.TunnelTokens.find(id);
  if (stored == a.cfg.TunnelTokens.end() || stored->second.empty()) return {};
  Result<std::string> plain = unprotectSecret(stored->second);
  if (!plain.ok()) return {};
  tunnelTokenCacheLocked(a, id, plain.value());
  return plain.value();
}

std::vector<char> tunnelTokensSavedLocked(app& a, const std::vector<std::string_view>& ids) {
  std::vector<char> saved(ids.size());
  std::vector<size_t> uncached;
  if (a.cache) {
    std::map<std::string, std::string>& cache = *a.cache;
    walkSorted(ids, cache, [&](size_t k, auto it) {
      if (it != cache.end()) {
        saved[k] = !it->second.empty();
      } else {
        // tunnelTokenLocked may insert into this same cache, so misses are only collected during
        // the walk.
        uncached.push_back(k);
      }
    });
  } else {
    for (size_t k = 0; k < ids.size(); ++k) uncached.push_back(k);
  }
  // A repeated id that decrypts the first time is served from cache the second time.
  for (size_t k : uncached) saved[k] = !tunnelTokenLocked(a, std::string(ids[k])).empty();
  return saved;
}

std::string tunnelToken(app& a, const std::string& id) {
  MutexLock lock(a.mu);
  return tunnelTokenLocked(a, id);
}

void tunnelTokenCacheLocked(app& a, const std::string& id, const std::string& token) {
  if (!a.cache) a.cache.emplace();
  (*a.cache)[id] = token;
}

void forgetTunnelTokenLocked(app& a, const std::string& id) {
  a.cfg.TunnelTokens.erase(id);
  if (a.cache) a.cache->erase(id);
}

}  // namespace orvane
