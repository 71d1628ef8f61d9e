// The engine download and the engine file behind it, which the controls may set or upload.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "engine_signing.h"
#include "gateway.h"
#include "gateway_state.h"

namespace orvane::devgw {

using namespace detail;

// Only names the file in the reply and does not read it, so the gateway's lock is not held while a
// large engine is sent.
Reply Gateway::State::downloadEngine(const Request& request) const {
  if (request.method != "GET") return methodNotAllowed();
  if (engine_file.empty()) return errorReply(404, "no engine file is configured");
  Reply reply;
  reply.content_type = "application/octet-stream";
  reply.file_path = engine_file;
  return reply;
}

// The order of checks matters: "missing" and "fixed" are answered before the engine file is looked
// at, so both work with no engine configured. The other modes sign the file now and answer 404
// with signFile's message if that fails.
Reply Gateway::State::downloadSignature(const Request& request) const {
  if (request.method != "GET") return methodNotAllowed();
  if (signature_serving == SignatureServing::missing) return errorReply(404, "no signature");
  Reply reply;
  reply.content_type = "application/octet-stream";
  if (signature_serving == SignatureServing::fixed) {
    reply.body = fixed_signature;
    return reply;
  }
  if (engine_file.empty()) return errorReply(404, "no engine file is configured");
  const char* key =
      signature_serving == SignatureServing::wrongKey ? kEngineOtherTestKey : kEngineTestKey;
  std::string error;
  if (!signFile(key, engine_file, reply.body, error)) return errorReply(404, error);
  // In the DER form byte 3 holds the length of r and r starts at byte 4. With a length of 32 the
  // last byte of r is at 3 + 32 = 35. The outer length fits in one byte because a P-256 signature
  // is at most 72 bytes long.
  if (signature_serving == SignatureServing::tampered) {
    // SEQUENCE, length, INTEGER, length of r, r: the last byte of r.
    const std::size_t lastOfR = 3 + static_cast<unsigned char>(reply.body[3]);
    reply.body[lastOfR] = static_cast<char>(reply.body[lastOfR] ^ 0x01);
  }
  return reply;
}

// Each accepted call replaces the mode, so the last one wins. An unknown fault name returns before
// the mode is touched.
Reply Gateway::State::signatureControl(const Request& request) {
  if (request.method == "DELETE") {
    signature_serving = SignatureServing::sign;
    fixed_signature.clear();
    return okReply(nullptr);
  }
  if (request.method == "PUT") {
    // Any bytes are accepted, even none: an empty body makes the signature an empty file rather
    // than a missing one.
    signature_serving = SignatureServing::fixed;
    fixed_signature = request.body;
    return okReply(json{{"size", fixed_signature.size()}});
  }
  if (request.method != "POST") return methodNotAllowed();
  const json body = json::parse(request.body, nullptr, false);
  std::string fault;
  if (body.is_discarded() || !body.is_object() || !readString(body, "fault", fault)) {
    return errorReply(400, "body must be {\"fault\": \"missing\" | \"wrong-key\" | \"tampered\"}");
  }
  if (fault == "missing") {
    signature_serving = SignatureServing::missing;
  } else if (fault == "wrong-key") {
    signature_serving = SignatureServing::wrongKey;
  } else if (fault == "tampered") {
    signature_serving = SignatureServing::tampered;
  } else {
    return errorReply(400, "unknown signature fault " + fault);
  }
  return okReply(json{{"fault", fault}});
}

// The path is stored without looking at the disk, and an empty one turns the download off. An
// earlier upload keeps its own name in uploaded_engine.
Reply Gateway::State::setEngine(const Request& request) {
  const json body = json::parse(request.body, nullptr, false);
  std::string path;
  if (body.is_discarded() || !body.is_object() || !readString(body, "path", path)) {
    return errorReply(400, "body must be {\"path\": \"...\"}");
  }
  engine_file = path;
  return okReply(json{{"path", engine_file}});
}

Reply Gateway::State::uploadEngine(const Request& request) {
  namespace fs = std::filesystem;
  // The name is chosen once and then reused, so repeated uploads leave one file to delete. The
  // process id and the random part keep gateways that run side by side apart.
  if (uploaded_engine.empty()) {
    uploaded_engine =
        (fs::temp_directory_path() /
         fmt::format("portwarren-orvane-dev-gateway-{}-{}.exe", ::getpid(), randomHex(rng, 6)))
            .string();
  }
  // A download in progress keeps reading the old file: the new one replaces it by rename.
  const std::string temporary = uploaded_engine + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
    // Closing flushes the last buffered bytes, so the stream is tested only afterwards; a full
    // disk may show up only here.
    out.close();
    if (!out) return errorReply(500, "cannot write " + temporary);
  }
  std::error_code ec;
  fs::rename(temporary, uploaded_engine, ec);
  if (ec) return errorReply(500, "cannot rename " + temporary + ": " + ec.message());
  // Switched only after the rename has succeeded, so a failed upload leaves the previous engine
  // configured.
  engine_file = uploaded_engine;
  return okReply(json{{"path", engine_file}, {"size", request.body.size()}});
}

// Uses the overload that reports through an error code, because an exception that escaped the
// destructor would end the process.
void Gateway::State::removeUploadedEngine() {
  if (uploaded_engine.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(uploaded_engine, ignored);
}

}  // namespace orvane::devgw
