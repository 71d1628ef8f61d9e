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

// A tunnel route given a name that several tunnels share: kSharedNameBefore, their number,
// kSharedNameMiddle, the name, kSharedNameAfter, then their ids joined by ", ".
inline constexpr std::string_view kSharedNameBefore = "Có ";
inline constexpr std::string_view kSharedNameMiddle = " tunnel cùng tên \"";
inline constexpr std::string_view kSharedNameAfter = "\"; hãy dùng ID của một tunnel: ";

inline constexpr std::string_view kBadProtocol = "Protocol phải là tcp, udp hoặc http";
inline constexpr std::string_view kBadTCPUDPLocal =
    "TCP/UDP cần local host/port hợp lệ và không dùng Local URL";

// The connection check of a tunnel ("check" route). The address tried goes in the first {}; a
// failure's reason, the error's text, in the last.
inline constexpr std::string_view kCheckLocalOK = "Dịch vụ local {} đang nhận kết nối.";
inline constexpr std::string_view kCheckLocalFailed = "Không kết nối được dịch vụ local {}: {}";
inline constexpr std::string_view kCheckLocalHTTPOK = "Dịch vụ web local {} trả lời HTTP {}.";
inline constexpr std::string_view kCheckLocalUDPOK = "Dịch vụ UDP local {} đã trả lời.";
inline constexpr std::string_view kCheckLocalUDPRefused =
    "Không có dịch vụ UDP nào nhận ở local {}: {}";
inline constexpr std::string_view kCheckLocalUDPSilent =
    "Đã gửi một gói UDP tới local {} nhưng không có trả lời; UDP không xác nhận được dịch vụ có "
    "đang chạy hay không.";
inline constexpr std::string_view kCheckLocalUDPFailed = "Không gửi được gói UDP tới local {}: {}";
inline constexpr std::string_view kCheckEngineOK =
    "Engine đang chạy và gateway thấy tunnel đã kết nối.";
inline constexpr std::string_view kCheckNotRunning = "Tunnel chưa chạy trên máy này.";
inline constexpr std::string_view kCheckNotConnected =
    "Engine đang chạy nhưng gateway chưa thấy tunnel kết nối.";
inline constexpr std::string_view kCheckGatewayUnknown =
    "Engine đang chạy nhưng không hỏi được gateway: {}";
inline constexpr std::string_view kCheckGatewaySlow = "gateway không trả lời trong {} giây";
inline constexpr std::string_view kCheckGatewayLost = "gateway không còn tunnel này";
inline constexpr std::string_view kCheckPublicOK = "Từ Internet vào được dịch vụ qua {}.";
inline constexpr std::string_view kCheckPublicFailed =
    "Không vào được qua địa chỉ công khai {}: {}";
inline constexpr std::string_view kCheckNoEndpoint =
    "Gateway chưa cấp địa chỉ công khai cho tunnel.";
// Reasons of a public failure that carry no system error.
inline constexpr std::string_view kCheckClosedAtOnce =
    "kết nối bị đóng ngay (dịch vụ local không nhận kết nối qua tunnel)";
inline constexpr std::string_view kCheckOtherStatus =
    "trả lời HTTP {} thay vì HTTP {} như dịch vụ local";
inline constexpr std::string_view kCheckGatewayPage = "gateway trả lời HTTP {} (trang lỗi)";
inline constexpr std::string_view kCheckPublicUDPOK =
    "Từ Internet vào được dịch vụ UDP qua {}: đã có trả lời.";
// A public address the gateway gave that the check does not use, and why ("failed").
inline constexpr std::string_view kCheckEndpointUnusable =
    "Gateway cấp địa chỉ công khai không dùng được: {}";
inline constexpr std::string_view kCheckEndpointLogin =
    "địa chỉ có tên đăng nhập hoặc mật khẩu, kiểm tra chỉ dùng host và cổng";
inline constexpr std::string_view kCheckEndpointPath =
    "địa chỉ có đường dẫn, truy vấn hoặc fragment, kiểm tra chỉ dùng host và cổng";
inline constexpr std::string_view kCheckEndpointScheme =
    "scheme \"{}\" không dùng được cho tunnel {}";
inline constexpr std::string_view kCheckEndpointSyntax = "không đọc được host và cổng";
// A public address inside a private network: the check does not connect there ("unknown").
// The address tried, the address it resolved to, then the kind of network.
inline constexpr std::string_view kCheckPublicNotTried =
    "Không thử địa chỉ công khai {}: {} là địa chỉ {}, không phải địa chỉ Internet hay tunnel "
    "server đã cấu hình.";
inline constexpr std::string_view kCheckScopeLoopback = "loopback";
inline constexpr std::string_view kCheckScopePrivate = "mạng riêng";
inline constexpr std::string_view kCheckScopeLinkLocal = "link-local";
inline constexpr std::string_view kCheckScopeUnspecified = "chưa xác định";
// A name lookup that did not answer within the step's time: the name, the limit in seconds.
inline constexpr std::string_view kCheckLookupSlow = "không phân giải được tên {} trong {} giây";
inline constexpr std::string_view kCheckPublicUDPSent =
    "Đã gửi một gói UDP tới {} nhưng không có trả lời; UDP không xác nhận được, hãy thử từ trò "
    "chơi.";

// The "update" route and the apply behind it (api/update.h).
inline constexpr std::string_view kNoUpdate = "Không có bản cập nhật nào";
inline constexpr std::string_view kUpdateBusy = "Đang cập nhật";
inline constexpr std::string_view kUpdateNotHere = "Bản này không tự cập nhật được";
// Followed by the cause's text, which stays attached; the old version keeps running.
inline constexpr std::string_view kUpdateFailed = "Cập nhật thất bại, vẫn dùng phiên bản cũ: ";
inline constexpr std::string_view kSuccessorEnded = "phiên bản mới dừng trước khi khởi động xong";
inline constexpr std::string_view kSuccessorSilent =
    "phiên bản mới không khởi động xong trong 30 giây";
// The new program was up, then ended with a failure (its exit status) within its first minutes.
inline constexpr std::string_view kSuccessorFailed =
    "phiên bản mới dừng vì lỗi (mã {}) ngay sau khi khởi động";
// The program in P's place after the swap is not the file whose hash was checked.
inline constexpr std::string_view kProgramChanged =
    "tệp chương trình mới đã bị thay đổi sau khi kiểm tra";
// A request to a program that has handed its data directory to a new version.
inline constexpr std::string_view kHandedOver = "Phiên bản mới đang thay thế bản này";

}  // namespace orvane::api_text
