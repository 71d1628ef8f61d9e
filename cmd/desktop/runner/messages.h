// The texts of the tunnel runner, in one place.
#pragma once

#include <string_view>

namespace orvane::runner_text {

inline constexpr std::string_view kBadProtocol = "protocol phải là tcp, udp hoặc http";
inline constexpr std::string_view kWSSOnlyHTTP =
    "WSS connector chỉ hỗ trợ tunnel HTTP; TCP/UDP cần server raw TLS DNS-only";
inline constexpr std::string_view kLocalURLNotForTCPUDP = "TCP/UDP dùng local host/port, không dùng Local URL";
inline constexpr std::string_view kLocalPortRange = "local port phải từ 1 đến 65535";

}  // namespace orvane::runner_text
