// Protected secret text and the tunnel token store.
//
// A protected secret is written as the platform's prefix ("dpapi:" on Windows) followed by the
// standard padded base64 of the protected bytes; the empty text stands for no secret at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "state/app.h"

namespace orvane {

// Empty text gives empty text without calling the system.
Result<std::string> protectSecret(std::string_view plain);
// Empty text gives empty text. Text without the prefix: "unsupported secret format"; bad base64:
// the decoder's message; bytes the system cannot decrypt: the system's message.
Result<std::string> unprotectSecret(std::string_view text);

// Tunnel token store. cfg.TunnelTokens (persisted, protected) and cache (memory, plain) are keyed
// by tunnel id; every id in cache is in cfg.TunnelTokens and holds what that entry decrypts to.

// Protects and stores a tunnel's new token in both maps and saves "config.json". An empty token,
// or one that cannot be protected, changes nothing.
void storeTunnelTokenLocked(app& a, const std::string& id, const std::string& token) REQUIRES(a.mu);

// The plain token, or empty text. Decrypts at most once while the stored value is unchanged; a
// value that cannot be decrypted stays stored, uncached, and is tried again next time.
std::string tunnelTokenLocked(app& a, const std::string& id) REQUIRES(a.mu);

// Whether tunnelTokenLocked(a, id) is non-empty, for each of `ids` (ascending; repeats allowed):
// one pass along the cache, and tunnelTokenLocked itself only for ids it does not hold.
std::vector<char> tunnelTokensSavedLocked(app& a, const std::vector<std::string_view>& ids)
    REQUIRES(a.mu);

// tunnelTokenLocked under a.mu.
std::string tunnelToken(app& a, const std::string& id) EXCLUDES(a.mu);

// Sets the plain token of id in cache, creating cache when absent.
void tunnelTokenCacheLocked(app& a, const std::string& id, const std::string& token) REQUIRES(a.mu);

// Removes id from both maps; the caller saves when the removal is to be persisted.
void forgetTunnelTokenLocked(app& a, const std::string& id) REQUIRES(a.mu);

}  // namespace orvane
