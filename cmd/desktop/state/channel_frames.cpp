/*
 * Builds the frames the command line sends and turns received payloads of both directions back
 * into typed frames. Decoding parses the JSON, fills the optional fields, then checks which of
 * them are present, so a caller gets either a well-formed hello, request or reply, or nullopt.
 */
#include "state/channel_frames.h"

namespace orvane {

channelRequest helloRequest(std::string_view program, std::string_view version) {
  channelRequest r;
  r.Hello = channelHello{kChannelProtocol, 0, std::string(program), std::string(version)};
  return r;
}

channelRequest apiRequest(std::string_view method, std::string_view path, std::string_view body) {
  channelRequest r;
  r.Method = std::string(method);
  r.Path = std::string(path);
  // An empty body stays unset; the decoder accepts a request without one.
  if (!body.empty()) r.Body = std::string(body);
  return r;
}

std::optional<channelRequest> decodeChannelRequest(std::string_view payload) {
  Result<json::Value> v = json::parse(payload);
  if (!v.ok() || !v.value().is_object()) return std::nullopt;
  channelRequest r;
  if (!json::decodeValue(std::move(v).value(), r).ok()) return std::nullopt;
  // A hello must stand alone; without one, method and path are both required. {"method":"GET"}
  // alone gives nullopt.
  if (r.Hello ? (r.Method || r.Path || r.Body) : !(r.Method && r.Path)) return std::nullopt;
  return r;
}

std::optional<channelReply> decodeChannelReply(std::string_view payload) {
  Result<json::Value> v = json::parse(payload);
  if (!v.ok() || !v.value().is_object()) return std::nullopt;
  channelReply r;
  if (!json::decodeValue(std::move(v).value(), r).ok()) return std::nullopt;
  if (r.Hello ? (r.Body || r.Status) : !(r.Body && r.Status)) return std::nullopt;
  return r;
}

channelMismatch checkChannelProtocol(int64_t commandLine, const channelHello& client) {
  // With a client serving 1 to 2, a command line speaking 3 gives updateClient, 0 gives
  // updateCommandLine, and 1 or 2 give none.
  if (commandLine > client.Protocol) return channelMismatch::updateClient;
  if (commandLine < client.Oldest) return channelMismatch::updateCommandLine;
  return channelMismatch::none;
}

}  // namespace orvane
