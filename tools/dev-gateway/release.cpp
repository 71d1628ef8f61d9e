// The client release: its manifest, signed on each request with the release test key, and the
// file the manifest names.
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "engine_signing.h"
#include "gateway.h"
#include "gateway_state.h"

namespace orvane::devgw {

using namespace detail;

namespace {

constexpr const char* kManifestPath = "/downloads/portwarren-orvane-desktop.json";
constexpr const char* kManifestSignaturePath = "/downloads/portwarren-orvane-desktop.json.sig";

bool sha256Hex(const std::string& path, std::string& hex) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[32];
  unsigned int size = 0;
  if (in.bad() || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return false;
  hex.clear();
  for (unsigned i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return true;
}

}  // namespace

std::optional<Reply> Gateway::State::downloadRelease(const Request& request,
                                                     const std::string& path) const {
  namespace fs = std::filesystem;
  const bool manifest = path == kManifestPath;
  const bool signature = path == kManifestSignaturePath;
  const std::string fileName =
      release_file.empty() ? "" : fs::path(release_file).filename().string();
  const bool file = !fileName.empty() && path == "/downloads/" + fileName;
  if (!manifest && !signature && !file) return std::nullopt;
  if (request.method != "GET") return methodNotAllowed();
  if (release_file.empty()) return errorReply(404, "no release file is configured");
  if (file) {
    Reply reply;
    reply.content_type = "application/octet-stream";
    reply.file_path = release_file;
    return reply;
  }
  std::error_code ec;
  const auto size = fs::file_size(release_file, ec);
  std::string hex;
  if (ec || !sha256Hex(release_file, hex)) return errorReply(404, "cannot read " + release_file);
  // nlohmann's objects list their keys sorted: the same bytes on every request.
  const std::string text =
      json{{"version", release_version},
           {"file", release_name.empty() ? fileName : release_name},
           {"size", release_size >= 0 ? static_cast<std::uint64_t>(release_size) : size},
           {"sha256", release_sha256.empty() ? hex : release_sha256}}
          .dump();
  Reply reply;
  reply.content_type = manifest ? "application/json" : "application/octet-stream";
  if (manifest) {
    reply.body = text;
    return reply;
  }
  if (release_signature == SignatureServing::missing) return errorReply(404, "no signature");
  std::string error;
  const char* key =
      release_signature == SignatureServing::wrongKey ? kEngineOtherTestKey : kReleaseTestKey;
  if (!signData(key, text, reply.body, error)) return errorReply(500, error);
  if (release_signature == SignatureServing::tampered) {
    const std::size_t lastOfR = 3 + static_cast<unsigned char>(reply.body[3]);
    reply.body[lastOfR] = static_cast<char>(reply.body[lastOfR] ^ 0x01);
  }
  return reply;
}

void Gateway::State::resetRelease() {
  release_file = start.release_file;
  release_version = start.release_version;
  release_name.clear();
  release_sha256.clear();
  release_size = -1;
  release_signature = SignatureServing::sign;
}

Reply Gateway::State::releaseControl(const Request& request) {
  if (request.method == "DELETE") {
    resetRelease();
    return okReply(nullptr);
  }
  if (request.method != "POST") return methodNotAllowed();
  const json body = json::parse(request.body, nullptr, false);
  std::string fault;
  if (body.is_discarded() || !body.is_object() || !readString(body, "path", release_file) ||
      !readString(body, "version", release_version) || !readString(body, "name", release_name) ||
      !readString(body, "sha256", release_sha256) || !readInt(body, "size", release_size) ||
      !readString(body, "signature", fault)) {
    return errorReply(400,
                      "body must be {\"path\", \"version\", \"name\", \"sha256\", \"size\", "
                      "\"signature\"}, each optional");
  }
  if (fault.empty() || fault == "sign") {
    release_signature = SignatureServing::sign;
  } else if (fault == "missing") {
    release_signature = SignatureServing::missing;
  } else if (fault == "wrong-key") {
    release_signature = SignatureServing::wrongKey;
  } else if (fault == "tampered") {
    release_signature = SignatureServing::tampered;
  } else {
    return errorReply(400, "unknown signature fault " + fault);
  }
  return okReply(json{{"path", release_file}, {"version", release_version}});
}

}  // namespace orvane::devgw
