// The texts of the gateway client and the synchronisation, in one place.
#pragma once

#include <string_view>

namespace orvane::gateway_text {

// Prefixes of wrapped errors: the cause's text follows.
inline constexpr std::string_view kUnreachable = "không kết nối được gateway: ";
inline constexpr std::string_view kTokenSyncFailed = "không thể đồng bộ token tunnel: ";
inline constexpr std::string_view kTokenProtectFailed = "không thể bảo vệ token: ";
// Formats with the HTTP status as {}.
inline constexpr std::string_view kInvalidReply = "gateway trả về dữ liệu không hợp lệ (HTTP {})";
inline constexpr std::string_view kHTTPStatus = "gateway trả về HTTP {}";
inline constexpr std::string_view kSessionChanged = "phiên đăng nhập đã thay đổi";
// Why the auto-start left a marked tunnel alone: its record at the gateway no longer gives the
// engine the command line the user confirmed.
inline constexpr std::string_view kAutoStartChanged =
    "không tự chạy vì địa chỉ cục bộ của tunnel đã đổi ở gateway; hãy chạy tunnel thủ công một "
    "lần để xác nhận địa chỉ mới";

// Why a remembered sign-in cannot be restored without a person.
inline constexpr std::string_view kRememberedUnreadable = "không đọc được phiên đăng nhập đã lưu: ";
inline constexpr std::string_view kRememberedEmpty = "phiên đăng nhập đã lưu bị trống";
inline constexpr std::string_view kRestoreMustChangePassword =
    "tài khoản cần đổi mật khẩu trước khi đăng nhập lại";

}  // namespace orvane::gateway_text
