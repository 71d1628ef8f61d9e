// The texts the native window shows, in one place for the window code and its tests.
#pragma once

#include <string_view>

namespace orvane::window_text {

// Captions and initial texts of the controls.
inline constexpr std::string_view kShowPassword = "Hiện";
inline constexpr std::string_view kRemember = "Ghi nhớ đăng nhập";
inline constexpr std::string_view kSignIn = "Đăng nhập";
inline constexpr std::string_view kGatewaySettings = "Cấu hình gateway";
inline constexpr std::string_view kNavTunnels = "01   Tunnel của bạn";
inline constexpr std::string_view kNavCreate = "02   Tạo tunnel";
inline constexpr std::string_view kNavLogs = "03   Nhật ký";
inline constexpr std::string_view kNavSettings = "04   Cấu hình";
inline constexpr std::string_view kNotSignedIn = "Chưa đăng nhập";
inline constexpr std::string_view kSignOut = "Đăng xuất";
inline constexpr std::string_view kCreateTunnel = "Tạo tunnel";
inline constexpr std::string_view kSync = "Đồng bộ";
inline constexpr std::string_view kStart = "Chạy";
inline constexpr std::string_view kStop = "Dừng";
inline constexpr std::string_view kCopyEndpoint = "Copy endpoint";
inline constexpr std::string_view kViewLog = "Xem log";
inline constexpr std::string_view kRevokeToken = "Thu hồi token";
inline constexpr std::string_view kNewToken = "Cấp token mới";  // token button, revoked token
inline constexpr std::string_view kDeleteTunnel = "Xóa tunnel";
inline constexpr std::string_view kVoiceSettings = "Cấu hình voice";
inline constexpr std::string_view kProtocolTCP = "TCP";
inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr std::string_view kDefaultPort = "25565";
inline constexpr std::string_view kDefaultLocalURL = "http://127.0.0.1:3000";
inline constexpr std::string_view kCreateAndSync = "Tạo và đồng bộ";
inline constexpr std::string_view kBack = "Quay lại";
inline constexpr std::string_view kLogsHint = "Chọn tunnel ở Workspace rồi bấm Xem log.";
inline constexpr std::string_view kRefreshLog = "Lấy log mới";
inline constexpr std::string_view kSaveSettings = "Lưu cấu hình";
inline constexpr std::string_view kStarting = "Đang khởi tạo...";

}  // namespace orvane::window_text
