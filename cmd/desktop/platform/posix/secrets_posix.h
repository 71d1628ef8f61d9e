// What the POSIX half of the secrets (secrets_posix.cpp) trusts, and the data directory with it,
// apart so that it can be tested without changing owners.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace orvane::platform {

enum class keyPlace { folder, file };

// Whether the secret key's folder or the key file itself can be trusted, from its owner and mode,
// as ssh judges its own folder and keys: it must belong to the user (`user`, the effective uid)
// and no one else may write it; nor may anyone else read the folder or use the file at all. A
// refusal names the path, what is wrong and how to put it right.
Status checkKeyPlace(keyPlace place, const std::string& path, uid_t owner, mode_t mode, uid_t user);

// The same rule for the data directory (platform::checkDataDirectory): the user's, and nobody
// else may write it. Others may read it until the channel's listener closes it to them (nothing
// secret lies there in plain form).
Status checkDataDirectoryPlace(const std::string& path, uid_t owner, mode_t mode, uid_t user);

}  // namespace orvane::platform
