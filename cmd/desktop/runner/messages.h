// The texts of the tunnel runner, in one place.
#pragma once

#include <string_view>

namespace orvane::runner_text {

inline constexpr std::string_view kBadProtocol = "protocol phải là tcp, udp hoặc http";
inline constexpr std::string_view kWSSOnlyHTTP =
    "WSS connector chỉ hỗ trợ tunnel HTTP; TCP/UDP cần server raw TLS DNS-only";
inline constexpr std::string_view kLocalURLNotForTCPUDP =
    "TCP/UDP dùng local host/port, không dùng Local URL";
inline constexpr std::string_view kLocalPortRange = "local port phải từ 1 đến 65535";
// A field of the engine's command line that holds a control character (C0, DEL or C1), named by one
// of the names below.
inline constexpr std::string_view kControlCharacter = "{} không được chứa ký tự điều khiển";
inline constexpr std::string_view kFieldServer = "server";
inline constexpr std::string_view kFieldToken = "token";
inline constexpr std::string_view kFieldName = "tên tunnel";
inline constexpr std::string_view kFieldLocalHost = "local host";

inline constexpr std::string_view kTunnelNotFound = "không tìm thấy tunnel";
inline constexpr std::string_view kTokenRevoked =
    "token đã bị thu hồi; cần cấp token mới trước khi chạy";
inline constexpr std::string_view kTunnelDisabled = "tunnel đã bị vô hiệu hóa";
inline constexpr std::string_view kTunnelChanged =
    "tunnel đã thay đổi trong lúc chuẩn bị engine; hãy đồng bộ và chạy lại";
// Returned by run::launch when tunnelToken gives an empty string, before any engine is prepared or
// process started.
inline constexpr std::string_view kMissingToken = "missing tunnel token";
// run::launch returns this when stopRequested_ is already set under mu_, after the engine and its
// arguments are ready but before a process starts.
inline constexpr std::string_view kStoppedWhilePreparing =
    "tunnel đã dừng trong lúc chuẩn bị engine";
// How an engine's end is reported when it was not asked for.
inline constexpr std::string_view kExitStatus = "exit status {}";
// Context that run::wait puts on the error when waiting on the process itself fails, so no exit
// status is known; a nonzero exit uses kExitStatus instead.
inline constexpr std::string_view kWaitFailed = "waiting for the engine failed: ";

}  // namespace orvane::runner_text
