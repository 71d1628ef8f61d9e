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
inline constexpr std::string_view kOpenLogFolder = "Mở thư mục log";
inline constexpr std::string_view kSaveSettings = "Lưu cấu hình";
inline constexpr std::string_view kStarting = "Đang khởi tạo...";

// Captions that change with the model.
inline constexpr std::string_view kHidePassword = "Ẩn";  // show-password button, password shown
inline constexpr std::string_view kProtocolUDP = "UDP";
inline constexpr std::string_view kProtocolHTTP = "HTTP";
inline constexpr std::string_view kSignedInPrefix = "@";  // identity label: "@" + user name

// The protocol menu of the create page (item ids 10001 to 10003).
inline constexpr std::string_view kMenuTCP = "TCP / game server";
inline constexpr std::string_view kMenuUDP = "UDP / public voice relay";
inline constexpr std::string_view kMenuHTTP = "HTTP / website & WebSocket";

// Questions, asked in a yes/no box captioned kConfirm; the tunnel's name goes between the parts.
inline constexpr std::string_view kConfirm = "Xác nhận";
inline constexpr std::string_view kAskDeletePrefix = "Xóa tunnel ";
inline constexpr std::string_view kAskDeleteSuffix = "?";
inline constexpr std::string_view kAskRotatePrefix = "Cấp token mới cho ";
inline constexpr std::string_view kAskRotateSuffix = "? Token cũ sẽ không được khôi phục.";
inline constexpr std::string_view kAskRevokePrefix = "Thu hồi token của ";
inline constexpr std::string_view kAskRevokeSuffix =
    "? Các kết nối đang dùng token này sẽ bị ngắt.";

// Status line.
inline constexpr std::string_view kWaitBeforeClosing =
    "Vui lòng chờ thao tác hoàn tất trước khi đóng.";
inline constexpr std::string_view kPortRange = "Local port phải từ 1 đến 65535.";
// A tunnel id that cannot stand as one segment of an API route (it holds "/", or is "." or "..").
inline constexpr std::string_view kBadTunnelID = "ID tunnel không hợp lệ.";
inline constexpr std::string_view kCopiedPrefix = "Đã copy: ";  // followed by the endpoint
inline constexpr std::string_view kLogsSaved =
    "Log được lưu theo ngày trong thư mục dữ liệu ứng dụng.";
inline constexpr std::string_view kSignedOut = "Đã đăng xuất và dừng các tunnel trên máy này.";
inline constexpr std::string_view kSettingsSaved = "Đã lưu cấu hình gateway.";
inline constexpr std::string_view kSignInToSync =
    "Đăng nhập để tự đồng bộ tunnel và token từ gateway.";
// Success texts of a state document reply, by request path.
inline constexpr std::string_view kSignInDone =
    "Đăng nhập thành công. Tunnel và token đã được đồng bộ.";
inline constexpr std::string_view kCreated =
    "Đã tạo tunnel và lưu token an toàn. Bấm Chạy để kết nối.";
inline constexpr std::string_view kStarted = "Đã khởi động tunnel trên máy này.";
inline constexpr std::string_view kStopped = "Đã dừng tunnel trên máy này.";
// "Chạy" on a tunnel whose run is already going: nothing is asked; the name goes between.
inline constexpr std::string_view kAlreadyRunningPrefix = "Tunnel ";
inline constexpr std::string_view kAlreadyRunningSuffix = " đang chạy rồi.";
inline constexpr std::string_view kRevoked =
    "Đã thu hồi token và ngắt kết nối. Cần cấp token mới để chạy lại.";
inline constexpr std::string_view kRotated =
    "Đã cấp token mới và lưu bằng DPAPI. Token cũ không còn hiệu lực.";
inline constexpr std::string_view kDeleted = "Đã xóa tunnel khỏi tài khoản.";
// Formats with the number of tunnels as {}.
inline constexpr std::string_view kSynced =
    "Đã đồng bộ {} tunnel. Token được bảo vệ bằng Windows DPAPI.";

// Copying the public endpoint to the clipboard.
inline constexpr std::string_view kNoEndpoint = "Endpoint chưa được gateway cấp";
inline constexpr std::string_view kClipboardOpen = "Không mở được clipboard";
inline constexpr std::string_view kClipboardAlloc = "Không cấp được bộ nhớ clipboard";
inline constexpr std::string_view kClipboardLock = "Không khóa được clipboard";
inline constexpr std::string_view kClipboardWrite = "Không ghi được clipboard";

// Tunnel list items: name, protocol, public endpoint, local endpoint and status, joined by " | ".
inline constexpr std::string_view kListItem = "{} | {} | {} | {} | {}";
inline constexpr std::string_view kEndpointPending = "Gateway chưa cấp endpoint";
inline constexpr std::string_view kLocalRunPrefix =
    " / local: ";  // gateway status, then run status

// Voice relay instructions, in a box captioned kVoiceCaption. Formats with the local endpoint,
// the public endpoint, the local port and the public endpoint again; the public endpoint is
// kVoicePublicPlaceholder while the gateway has assigned none.
inline constexpr std::string_view kVoiceCaption = "Simple Voice Chat / UDP";
inline constexpr std::string_view kVoicePublicPlaceholder = "<UDP public host>:<UDP public port>";
inline constexpr std::string_view kVoiceInstructions =
    "Simple Voice Chat / UDP tunnel riêng\nLocal: {} (mặc định 24454)\nPublic: {}\n\n"
    "voicechat-server.properties:\nport={}\nvoice_host={}\n\n"
    "Public port có thể khác local. Không dùng endpoint game TCP. Lưu và khởi động lại voice "
    "server, "
    "sau đó chạy UDP tunnel.\nPlayer cần mod Simple Voice Chat khớp phiên bản; kiểm tra /voicechat "
    "test <player>.\n\nCho phép connector outbound server UDP control 8882 và TCP control 8882; "
    "gateway inbound UDP public port được cấp. DNS-only, không Cloudflare orange-cloud proxy hoặc "
    "WSS.\n\nCần nâng cấp server relay và engine có public-udp-v1. Chưa xác nhận triển khai "
    "production.";

// Scenes: the texts painted under and around the controls.
// Login scene.
inline constexpr std::string_view kBadge = "PW";
inline constexpr std::string_view kLoginBrand = "PORTWARREN";
inline constexpr std::string_view kLoginBrandLine = "Orvane / Windows native";
inline constexpr std::string_view kLoginTagline = "YOUR GAME. YOUR CONNECTION.";
inline constexpr std::string_view kLoginHero = "Kết nối game.\nKhông giới hạn.";
inline constexpr std::string_view kLoginPitch =
    "Một ứng dụng. Tất cả tunnel.\nĐăng nhập, đồng bộ và kết nối máy chủ của bạn trong vài thao "
    "tác.";
inline constexpr std::string_view kLoginInfoTitle = "NATIVE APP. NO BROWSER.";
inline constexpr std::string_view kLoginInfoLine = "Token được bảo vệ bằng Windows DPAPI";
inline constexpr std::string_view kLoginCardCaption = "TÀI KHOẢN / CLIENT PORTAL";
inline constexpr std::string_view kLoginWelcome = "Chào mừng trở lại";
inline constexpr std::string_view kLoginIntro = "Đăng nhập để tự đồng bộ tunnel và token.";
inline constexpr std::string_view kUsernameLabel = "Tên tài khoản";
inline constexpr std::string_view kPasswordLabel = "Mật khẩu";
// Sidebar and header of the workspace scene.
inline constexpr std::string_view kSidebarBrand = "Portwarren";
inline constexpr std::string_view kSidebarBrandLine = "Orvane";
inline constexpr std::string_view kSidebarSection = "QUẢN LÝ KẾT NỐI";
inline constexpr std::string_view kEngineCaption = "TUNNEL ENGINE";
inline constexpr std::string_view kEngineFailed = "Cần kiểm tra";
inline constexpr std::string_view kEngineReady = "Sẵn sàng kết nối";
inline constexpr std::string_view kEnginePreparing = "Đang chuẩn bị...";
inline constexpr std::string_view kAccountCaption = "TÀI KHOẢN";
inline constexpr std::string_view kBreadcrumb = "WORKSPACE / PORTWARREN ORVANE";
// Page titles and subtitles; the settings page's title is kGatewaySettings.
inline constexpr std::string_view kWorkspaceTitle = "Tunnel của bạn";
inline constexpr std::string_view kWorkspaceSubtitle =
    "Quản lý các kết nối từ máy local đến gateway.";
inline constexpr std::string_view kCreateTitle = "Tạo tunnel mới";
inline constexpr std::string_view kCreateSubtitle =
    "Chọn dịch vụ local. Token sẽ được cấp và đồng bộ tự động.";
inline constexpr std::string_view kLogsTitle = "Nhật ký kết nối";
inline constexpr std::string_view kLogsSubtitle =
    "Log engine của tunnel đang chọn, không hiển thị token đăng nhập.";
inline constexpr std::string_view kSettingsSubtitle =
    "Địa chỉ tunnel và Web API được lưu trên máy này.";
// Workspace page: statistic cards, list panel and the empty list.
inline constexpr std::string_view kCardTotal = "TỔNG TUNNEL";
inline constexpr std::string_view kCardOnline = "GATEWAY ONLINE";
inline constexpr std::string_view kCardRunning = "LOCAL ĐANG CHẠY";
inline constexpr std::string_view kListCaption = "DANH SÁCH TUNNEL";
inline constexpr std::string_view kTunnelCount = "{} kết nối";  // the number of tunnels
inline constexpr std::string_view kEmptyBadge = "TCP";
inline constexpr std::string_view kEmptyTitle = "Bạn chưa có tunnel nào";
inline constexpr std::string_view kEmptyHint =
    "Bấm Tạo tunnel để kết nối máy chủ local.\nToken sẽ được đồng bộ tự động, không cần dán thủ "
    "công.";
// Create page.
inline constexpr std::string_view kNameLabel = "Tên tunnel";
inline constexpr std::string_view kProtocolLabel = "Giao thức";
inline constexpr std::string_view kLocalURLLabel = "Local URL / HTTP hoặc HTTPS";
inline constexpr std::string_view kLocalPortLabel = "Local port";
inline constexpr std::string_view kLocalHostLabel = "Local host";
inline constexpr std::string_view kTokenHintTitle = "Token tự cấp. Đồng bộ tự động.";
inline constexpr std::string_view kTokenHint =
    "Tunnel được lưu trong cùng tài khoản Web. App lấy token qua API bảo vệ và lưu mã hóa trên "
    "Windows.";
inline constexpr std::string_view kVoiceHintTitle =
    "UDP voice riêng mỗi tunnel / cần nâng cấp server + engine";
inline constexpr std::string_view kVoiceHint =
    "Simple Voice Chat: local mặc định 24454. voicechat-server.properties: port=<local port>; "
    "voice_host=<endpoint public được cấp>. Public port có thể khác local. Player cần mod khớp; "
    "test "
    "/voicechat test <player>. Outbound UDP 8882, inbound UDP public port trên gateway; DNS-only, "
    "không WSS.";
// Logs page: the selected tunnel is shown as name, kTunnelProtocolJoin, protocol in capitals; the
// footnote is kLogsSaved.
inline constexpr std::string_view kTunnelProtocolJoin = " / ";
inline constexpr std::string_view kNoTunnelSelected = "Chưa chọn tunnel";
// Settings page.
inline constexpr std::string_view kServerLabel =
    "Server / raw TLS host:port hoặc wss://host/_connector/wss (web)";
inline constexpr std::string_view kWebBaseLabel = "Web API / HTTPS";
inline constexpr std::string_view kSettingsHintTitle = "Tách biệt đường truyền và phiên đăng nhập";
inline constexpr std::string_view kSettingsHint =
    "DNS-only không che IP origin. Đăng xuất trước khi đổi gateway để không gửi credential tới sai "
    "máy chủ.";
// Status pills of the tunnel list; an empty public endpoint shows kEndpointPending.
inline constexpr std::string_view kPillDisabled = "Đã vô hiệu hóa";
inline constexpr std::string_view kPillRevoked = "Token thu hồi";
inline constexpr std::string_view kPillOnline = "Đang online";
inline constexpr std::string_view kPillRunning = "Đang chạy";
inline constexpr std::string_view kPillIdle = "Chưa kết nối";
// A running tunnel whose local service refused the last look at it: its pill, and the warning
// that the row, the tray tooltip and a notice (once per run, titled with the tunnel's name
// between the parts) give, kLocalDownPrefix then the local endpoint.
inline constexpr std::string_view kPillLocalDown = "Local chưa chạy";
inline constexpr std::string_view kLocalDownPrefix = "Dịch vụ local chưa chạy ở ";
inline constexpr std::string_view kLocalDownTitlePrefix = "Tunnel ";
inline constexpr std::string_view kLocalDownTitleSuffix = ": dịch vụ local chưa chạy";

// The notification-area icon: the tooltip's two lines (the second formats the number of running
// tunnels as {}) and the menu's fixed items; between them one item per tunnel, its name.
inline constexpr std::string_view kTrayTitle = "Portwarren Orvane";
inline constexpr std::string_view kTrayRunning = "{} tunnel đang chạy";
inline constexpr std::string_view kTrayOpen = "Mở Portwarren Orvane";
inline constexpr std::string_view kTrayStartWithWindows = "Khởi động cùng Windows";
inline constexpr std::string_view kTrayQuit = "Thoát";
// The tray's item when a newer release is offered ({} is its version), the notice that says so
// once per version, what the status line says while the new program takes over, and the title of
// the notice of an update that failed (its text is the route's error).
inline constexpr std::string_view kTrayUpdate = "Cập nhật lên {}";
inline constexpr std::string_view kUpdateReadyTitle = "Có phiên bản mới {}";
inline constexpr std::string_view kUpdateReady =
    "Chọn \"Cập nhật lên {}\" trong menu của biểu tượng khay để cài đặt.";
inline constexpr std::string_view kUpdateStarting = "Đang chuyển sang phiên bản mới…";
inline constexpr std::string_view kUpdateFailedTitle = "Cập nhật không thành công";
// The notice of the new program after an update: its version between the parts of the title.
inline constexpr std::string_view kUpdatedPrefix = "Đã cập nhật lên ";
inline constexpr std::string_view kUpdatedSuffix = ".";
inline constexpr std::string_view kUpdatedText =
    "Các tunnel đang chạy trước khi cập nhật đã được chạy lại.";

// The notice of a run that went to "error": the title formats the tunnel's name as {}; the text
// is the run's last error, or kNoticeEngineExited when it has none, then kNoticeRetrying on a
// line of its own while a restart is pending.
inline constexpr std::string_view kNoticeTitle = "Tunnel {} đã dừng";
inline constexpr std::string_view kNoticeEngineExited = "Engine thoát ngoài dự kiến";
inline constexpr std::string_view kNoticeRetrying = "Đang thử lại…";

// The question before what would stop running tunnels (closing the window, "Thoát" in the tray,
// "Đăng xuất", an update): the number of running tunnels, then kRunningWillStop; its answers.
// Closing the window offers to keep running in the tray, which says so once in a notice.
inline constexpr std::string_view kRunningWillStop = " tunnel đang chạy sẽ bị dừng.";
inline constexpr std::string_view kAnswerKeepInTray = "Chạy nền";
inline constexpr std::string_view kAnswerQuit = "Thoát";
inline constexpr std::string_view kAnswerUpdate = "Cập nhật";
inline constexpr std::string_view kAnswerCancel = "Hủy";
inline constexpr std::string_view kKeptInTrayTitle = "Portwarren Orvane vẫn đang chạy";
inline constexpr std::string_view kKeptInTrayText =
    "Các tunnel vẫn chạy trong khay hệ thống. Bấm vào biểu tượng để mở lại cửa sổ.";

// The notice of a session the gateway refused (one per refusal); a click shows the login page.
inline constexpr std::string_view kSessionRefusedTitle = "Cần đăng nhập lại";
inline constexpr std::string_view kSessionRefusedText =
    "Gateway đã từ chối phiên đăng nhập đã lưu. Các tunnel tự chạy sẽ chờ đến khi bạn đăng nhập "
    "lại.";

// The status line on the login page while the remembered sign-in is tried again.
inline constexpr std::string_view kRestoreRetrying =
    "Không kết nối được gateway; đang thử lại. Tunnel tự chạy sẽ khởi động khi gateway trả lời.";

// The tunnel list's context menu (with kStart / kStop), and what the status line says of the
// selected tunnel's mark.
inline constexpr std::string_view kAutoStartItem = "Tự chạy khi mở ứng dụng";
inline constexpr std::string_view kAutoStartOn = "Tự chạy khi mở ứng dụng: bật";
inline constexpr std::string_view kAutoStartOff = "Tự chạy khi mở ứng dụng: tắt";

// The connection check of a tunnel: the item of both menus, the status line while it runs, and
// its result box, captioned kCheckCaption with the tunnel's name as {}. The box lists the three
// steps, one a line: the step's mark, its label, ": " and the step's text.
inline constexpr std::string_view kCheckItem = "Kiểm tra kết nối";
inline constexpr std::string_view kCheckRunning = "Đang kiểm tra kết nối của {}...";
inline constexpr std::string_view kCheckCaption = "Kiểm tra kết nối: {}";
inline constexpr std::string_view kCheckMarkOK = "✓";
inline constexpr std::string_view kCheckMarkFailed = "✗";
inline constexpr std::string_view kCheckMarkUnknown = "?";
inline constexpr std::string_view kCheckLocalLabel = "Dịch vụ local";
inline constexpr std::string_view kCheckEngineLabel = "Engine và gateway";
inline constexpr std::string_view kCheckPublicLabel = "Địa chỉ công khai";
// What a failed step asks the user to do, shown above the step's own text in the result box:
// the local service (the game server's port, or the web service's URL, goes between the parts),
// the engine (not running, or running without the gateway seeing it), and the public address.
inline constexpr std::string_view kCheckHintGamePrefix = "Hãy bật máy chủ game ở cổng ";
inline constexpr std::string_view kCheckHintWebPrefix = "Hãy bật dịch vụ web ở ";
inline constexpr std::string_view kCheckHintSuffix = ".";
inline constexpr std::string_view kCheckHintStart = "Hãy chạy tunnel.";
inline constexpr std::string_view kCheckHintWait =
    "Hãy đợi vài giây để engine kết nối tới gateway rồi kiểm tra lại.";
inline constexpr std::string_view kCheckHintPublic =
    "Hãy bật dịch vụ local và chạy tunnel, rồi kiểm tra lại.";
inline constexpr std::string_view kCheckClose = "Đóng";

// The status line after a check: the first failed step's text, or one of these.
inline constexpr std::string_view kCheckAllOK =
    "Kiểm tra kết nối: cả ba bước đều đạt, bạn bè có thể kết nối.";
inline constexpr std::string_view kCheckNoneFailed =
    "Kiểm tra kết nối: không bước nào lỗi, nhưng UDP không xác nhận được hết.";

// What a screen reader says a control's default action is: a push button's, and the remember
// box's.
inline constexpr std::string_view kAccessiblePress = "Nhấn";
inline constexpr std::string_view kAccessibleToggle = "Bật/tắt";

}  // namespace orvane::window_text
