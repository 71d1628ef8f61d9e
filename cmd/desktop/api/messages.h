// The texts the control API answers with, in one place for the endpoints, the window and tests.
#pragma once

#include <string_view>

namespace orvane::api_text {

inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kPageNotFound =
    "404 page not found";  // outside /api/, plain text
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::string_view kInvalidHost = "invalid host";
inline constexpr std::string_view kInvalidOrigin = "invalid origin";
inline constexpr std::string_view kInvalidRequest = "invalid request";
inline constexpr std::string_view kCredentialsRequired = "Username và mật khẩu là bắt buộc";
inline constexpr std::string_view kSignOutBeforeSettings = "Đăng xuất trước khi đổi gateway";
// kMustChangePasswordBefore + web base without trailing "/" + kMustChangePasswordAfter.
inline constexpr std::string_view kMustChangePasswordBefore = "Tài khoản cần đổi mật khẩu tại ";
inline constexpr std::string_view kMustChangePasswordAfter = "/client trước khi đăng nhập desktop";
// A sign-in with "remember" whose token could not be stored; the cause's text follows.
inline constexpr std::string_view kSignInNotRemembered =
    "Đã đăng nhập nhưng không ghi nhớ được phiên đăng nhập: ";

inline constexpr std::string_view kBadProtocol = "Protocol phải là tcp, udp hoặc http";
inline constexpr std::string_view kBadTCPUDPLocal =
    "TCP/UDP cần local host/port hợp lệ và không dùng Local URL";

// The "update" route and the apply behind it (api/update.h).
inline constexpr std::string_view kNoUpdate = "Không có bản cập nhật nào";
inline constexpr std::string_view kUpdateBusy = "Đang cập nhật";
inline constexpr std::string_view kUpdateNotHere = "Bản này không tự cập nhật được";
// Followed by the cause's text, which stays attached; the old version keeps running.
inline constexpr std::string_view kUpdateFailed = "Cập nhật thất bại, vẫn dùng phiên bản cũ: ";
inline constexpr std::string_view kSuccessorEnded = "phiên bản mới dừng trước khi khởi động xong";
inline constexpr std::string_view kSuccessorSilent =
    "phiên bản mới không khởi động xong trong 30 giây";

}  // namespace orvane::api_text
