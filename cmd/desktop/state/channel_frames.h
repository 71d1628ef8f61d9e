// What the local control channel (platform/local_channel.h) carries, for both of its ends: the
// client's server (api/channel.h) and the command line (portwarren-orvane). Each frame's payload
// is one JSON object.
//
// The command line's first frame says which protocol it speaks:
//   {"hello": {"protocol": 2, "program": "portwarren-orvane", "version": "2.3.0.0"}}
// and the client answers with its own:
//   {"hello": {"protocol": 2, "oldest": 1, "program": "portwarren-orvane-desktop", ...}}
// Each side then checks that the command line's protocol lies between the client's "oldest" and
// "protocol"; when it does not, the client closes the connection after its answer and the
// command line says which of the two to update (channelMismatch). A command line older than the
// hello sends a request first: that is protocol 1, still served as it was.
//
// Then each frame from the command line is one request of the control API
//   {"method": "POST", "path": "tunnels/<id>/start", "body": "<request body text>"}
// with the route below "/api/" ("body" may be left out), and each answer one reply
//   {"body": "<reply text>", "status": 200}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace orvane {

// The protocol this build speaks, and the oldest one its client still serves. A change to what a
// frame means gets a new number; the oldest moves only when the client can no longer serve it.
inline constexpr int64_t kChannelProtocol = 2;
inline constexpr int64_t kOldestChannelProtocol = 1;

// One side's word on its protocol.
struct channelHello {
  int64_t Protocol = 0;
  int64_t Oldest = 0;  // the client's: the oldest protocol it serves; 0 from the command line
  std::string Program;
  std::string Version;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("protocol", &channelHello::Protocol),
        json::fieldOmitEmpty("oldest", &channelHello::Oldest),
        json::field("program", &channelHello::Program),
        json::field("version", &channelHello::Version),
    };
  }
  bool operator==(const channelHello&) const = default;
};

// A frame from the command line: a hello, or a request.
struct channelRequest {
  std::optional<channelHello> Hello;
  std::optional<std::string> Method;
  std::optional<std::string> Path;  // below "/api/"
  std::optional<std::string> Body;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::fieldOmitEmpty("body", &channelRequest::Body),
        json::fieldOmitEmpty("hello", &channelRequest::Hello),
        json::fieldOmitEmpty("method", &channelRequest::Method),
        json::fieldOmitEmpty("path", &channelRequest::Path),
    };
  }
  bool isRequest() const { return !Hello && Method && Path; }
  bool operator==(const channelRequest&) const = default;
};

// A frame from the client: the answer to a hello, or a reply.
struct channelReply {
  std::optional<channelHello> Hello;
  std::optional<std::string> Body;
  std::optional<int64_t> Status;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::fieldOmitEmpty("body", &channelReply::Body),
        json::fieldOmitEmpty("hello", &channelReply::Hello),
        json::fieldOmitEmpty("status", &channelReply::Status),
    };
  }
  bool isReply() const { return !Hello && Body && Status; }
  bool operator==(const channelReply&) const = default;
};

channelRequest helloRequest(std::string_view program, std::string_view version);
channelRequest apiRequest(std::string_view method, std::string_view path, std::string_view body);

// A frame's payload; nullopt when it is not such an object (a wrong type, a hello and a request
// at once, or neither). The server closes a connection that sends one, unanswered.
std::optional<channelRequest> decodeChannelRequest(std::string_view payload);
std::optional<channelReply> decodeChannelReply(std::string_view payload);

// Which side must be updated for the command line's protocol to be served by the client.
enum class channelMismatch { none, updateClient, updateCommandLine };
channelMismatch checkChannelProtocol(int64_t commandLine, const channelHello& client);

}  // namespace orvane
