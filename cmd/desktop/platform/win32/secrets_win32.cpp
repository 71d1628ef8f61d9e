// Secrets on Windows: the data-protection service under the current user account, with no
// entropy, no description, no prompt and flags 0.
#include <windows.h>

#include <dpapi.h>

#include <string>

#include "platform/secrets.h"
#include "platform/win32/win_error.h"

namespace orvane::platform {
namespace {

// DATA_BLOB as passed to and returned by the data-protection functions. A blob the system
// returned is released with free() once its bytes are copied out.
struct dataBlob {
  DWORD cbData = 0;
  BYTE* pbData = nullptr;

  std::string bytes() const {
    if (pbData == nullptr || cbData == 0) return {};
    return std::string(reinterpret_cast<const char*>(pbData), cbData);
  }
  void free() {
    if (pbData == nullptr) return;
    ::LocalFree(pbData);
    pbData = nullptr;
    cbData = 0;
  }
  DATA_BLOB* raw() { return reinterpret_cast<DATA_BLOB*>(this); }
};
static_assert(sizeof(dataBlob) == sizeof(DATA_BLOB));

dataBlob inputBlob(std::string_view s) {
  dataBlob b;
  b.cbData = static_cast<DWORD>(s.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(s.data()));
  return b;
}

Error failure(const char* fallback) {
  DWORD code = ::GetLastError();
  if (code != 0) return Error(winErrorText(code));
  return Error(fallback);
}

}  // namespace

std::string_view secretPrefix() { return "dpapi:"; }

Result<std::string> protectBytes(std::string_view plain) {
  dataBlob in = inputBlob(plain);
  dataBlob out;
  ::SetLastError(0);
  if (!::CryptProtectData(in.raw(), nullptr, nullptr, nullptr, nullptr, 0, out.raw())) {
    out.free();
    return failure("DPAPI encryption failed");
  }
  std::string bytes = out.bytes();
  out.free();
  return bytes;
}

Result<std::string> unprotectBytes(std::string_view blob) {
  dataBlob in = inputBlob(blob);
  dataBlob out;
  ::SetLastError(0);
  if (!::CryptUnprotectData(in.raw(), nullptr, nullptr, nullptr, nullptr, 0, out.raw())) {
    out.free();
    return failure("DPAPI decryption failed");
  }
  std::string bytes = out.bytes();
  out.free();
  return bytes;
}

}  // namespace orvane::platform
