// The texts of the application state: the address rules and the secret store, in one place.
#pragma once

#include <string_view>

namespace orvane::state_text {

inline constexpr std::string_view kLocalURL =
    "Local URL phải là http://host:port hoặc https://host:port, không có thông tin đăng nhập, "
    "query, fragment hay đường dẫn";
inline constexpr std::string_view kWebBasePrefix = "Web API URL không hợp lệ: ";  // then kLocalURL
inline constexpr std::string_view kWSSServer =
    "WSS server không được chứa thông tin đăng nhập, query hay fragment";
inline constexpr std::string_view kWSSPort = "WSS server port phải từ 1 đến 65535";
inline constexpr std::string_view kServer =
    "Server phải là host:port (raw TLS) hoặc wss://host/path (web)";
inline constexpr std::string_view kUnsupportedSecretFormat = "unsupported secret format";

}  // namespace orvane::state_text
