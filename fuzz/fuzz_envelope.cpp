// The decoding of gateway replies, on arbitrary bodies: the envelope every reply has, then its
// "data" as each payload the client reads (the sign-in reply, a created or rotated tunnel with its
// token, the tunnel list, the account). Never crashes; a payload that decodes encodes to JSON
// that decodes again without error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "gateway/remote_json.h"
#include "state/records.h"

namespace {

template <class T>
void decodePayload(const orvane::json::Value& data, std::string_view input) {
  T out{};
  orvane::json::Value copy = data;  // decoding uses up its value; parse bounds the copy's depth
  if (!orvane::json::decodeValue(std::move(copy), out).ok()) return;
  T again{};
  fuzzCheck(orvane::json::decode(orvane::json::encode(out), again).ok(),
            "a decoded payload encodes to JSON that decodes again", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  apiEnvelope env;
  if (!json::decode(input, env).ok()) return 0;
  decodePayload<loginData>(env.Data, input);
  decodePayload<tokenTunnel>(env.Data, input);
  decodePayload<std::vector<remoteTunnel>>(env.Data, input);
  decodePayload<remoteUser>(env.Data, input);
  return 0;
}
