// What the command line writes for people, in the window's language and with the window's
// technical words (tunnel, token, engine, gateway, client, log); the usage lines stay as commands
// are typed. Texts of the client itself (the API's errors) and of the gateway (names, addresses)
// are put in as they come, then escaped as the logs are.
#pragma once

#include <string_view>

namespace orvane::cli_text {

// Usage: the first line of every verb's help, then what the verbs share.
inline constexpr std::string_view kUsageHead = "usage: {} VERB [OPTIONS]\n";
// Indents a line by two columns and puts two ready texts side by side, with no column to keep.
// kUsageVerbLine is the form that lines descriptions up.
inline constexpr std::string_view kUsageLine = "  {} {}\n";
// The first text is padded to 44 columns so that the descriptions start in one column. The width
// is a minimum: a longer text is not cut, it pushes its own description to the right.
inline constexpr std::string_view kUsageVerbLine = "  {:<44} {}\n";
// The adjacent literals join into one string, so a sentence broken across two of them needs its
// space at the end of the first piece. The text is itself a format string with one placeholder,
// before "help VERB"; a literal brace added here would have to be doubled. The exit codes are a
// promise to scripts: 0 done, 1 refused or failed, 2 wrong usage, 3 no running client.
inline constexpr std::string_view kUsageTail =
    "TUNNEL là tên hoặc ID của tunnel. Mọi lệnh nhận --json để in nguyên văn tài liệu client trả "
    "lời.\n"
    "Client là client đang chạy với thư mục dữ liệu PORTWARRENORVANE_DATA_DIR (hoặc thư mục mặc "
    "định).\n"
    "Mã thoát: 0 xong, 1 bị từ chối hoặc thất bại, 2 sai cách dùng, 3 không có client đang chạy.\n"
    "\"{} help VERB\" in cách dùng của một lệnh.\n";
inline constexpr std::string_view kUsageOptions = "tùy chọn:\n";
// Same layout as kUsageVerbLine with a narrower column: an option of 6 characters is followed by
// 14 spaces of padding and the separating space.
inline constexpr std::string_view kUsageOption = "  {:<20} {}\n";

// What each verb does, for help.
inline constexpr std::string_view kHelpStatus = "Tài khoản, engine và các tunnel";
inline constexpr std::string_view kHelpLogin = "Đăng nhập gateway";
inline constexpr std::string_view kHelpLogout = "Đăng xuất và dừng các tunnel trên máy này";
inline constexpr std::string_view kHelpCreate = "Tạo tunnel và lưu token an toàn";
inline constexpr std::string_view kHelpDelete = "Xóa tunnel khỏi tài khoản";
inline constexpr std::string_view kHelpStart = "Chạy tunnel trên máy này";
inline constexpr std::string_view kHelpStop = "Dừng tunnel trên máy này";
inline constexpr std::string_view kHelpRotate = "Cấp token mới cho tunnel; token cũ hết hiệu lực";
inline constexpr std::string_view kHelpCheck = "Kiểm tra người chơi có vào được tunnel không";
inline constexpr std::string_view kHelpLogs = "Log engine của tunnel";
// About tunnels that run after each sign-in; starting the client together with the system is a
// separate setting, described by kHelpStartup.
inline constexpr std::string_view kHelpAutostart = "Tự chạy tunnel sau mỗi lần đăng nhập";
inline constexpr std::string_view kHelpEngine = "Trạng thái tunnel engine, hoặc cài lại engine";
inline constexpr std::string_view kHelpUpdate = "Bản cập nhật client, hoặc cập nhật ngay";
inline constexpr std::string_view kHelpStartup = "Khởi động client cùng hệ thống";
inline constexpr std::string_view kHelpVersion = "Phiên bản của command line và của client";
inline constexpr std::string_view kHelpQuit = "Tắt client";
inline constexpr std::string_view kHelpHelp = "Cách dùng";
inline constexpr std::string_view kHelpCompletion = "In script tự hoàn thành lệnh cho shell";
// Options.
inline constexpr std::string_view kOptJSON = "in nguyên văn tài liệu client trả lời";
inline constexpr std::string_view kOptUsername = "tên tài khoản";
inline constexpr std::string_view kOptRemember = "ghi nhớ đăng nhập";
inline constexpr std::string_view kOptPasswordStdin = "đọc mật khẩu từ standard input";
inline constexpr std::string_view kOptTCP = "tunnel TCP tới local port";
inline constexpr std::string_view kOptUDP = "tunnel UDP tới local port";
inline constexpr std::string_view kOptHTTP = "tunnel HTTP tới local URL";
// The default address is spelled out in the text, so it has to change together with the value that
// is really used.
inline constexpr std::string_view kOptHost = "local host của tunnel TCP/UDP (mặc định 127.0.0.1)";
inline constexpr std::string_view kOptYes = "xóa mà không hỏi";
inline constexpr std::string_view kOptFollow = "in log mới khi có, đến khi bấm Ctrl+C";

// Mistakes in the arguments.
inline constexpr std::string_view kNoVerb = "Chưa có lệnh nào";
inline constexpr std::string_view kUnknownVerb = "Không có lệnh \"{}\"";
inline constexpr std::string_view kUnknownOption = "{} không có tùy chọn \"{}\"";
// Begins with a semicolon because it continues another message: after kUnknownVerb it reads as one
// sentence, the unknown word first and the suggestion second.
inline constexpr std::string_view kDidYouMean = "; có phải ý bạn là \"{}\"?";
inline constexpr std::string_view kNeedsValue = "{} cần một giá trị";
inline constexpr std::string_view kMissingArgument = "{} cần {}";
inline constexpr std::string_view kUnexpectedArgument = "Thừa tham số \"{}\"";
inline constexpr std::string_view kNeedsUsername = "login cần --username NAME";
// Covers both mistakes, no local side at all and more than one, since the text asks for exactly
// one of the three.
inline constexpr std::string_view kOneLocalSide =
    "create cần đúng một trong --tcp PORT, --udp PORT, --http URL";
// An HTTP tunnel is given as a whole URL, which already holds its host; a second host from --host
// could contradict it.
inline constexpr std::string_view kHostWithHTTP =
    "--host chỉ dùng cho tunnel TCP/UDP; tunnel HTTP lấy host từ URL";
// The window's words for a port out of range.
inline constexpr std::string_view kPortRange = "Local port phải từ 1 đến 65535.";
inline constexpr std::string_view kEmptyName = "Tên tunnel không được để trống.";
inline constexpr std::string_view kSubverb = "{} chỉ nhận {}";

// Reaching the client.
inline constexpr std::string_view kNotRunning =
    "Không có client Portwarren Orvane nào đang chạy với thư mục dữ liệu {}.\n"
    "Hãy chạy \"portwarren-orvane-desktop -no-window\" (hoặc mở ứng dụng desktop) với cùng\n"
    "PORTWARRENORVANE_DATA_DIR, rồi thử lại.\n";
inline constexpr std::string_view kNoDataDir = "Không xác định được thư mục dữ liệu: {}\n";
// Ends in a colon and a placeholder for the cause. The causes below start in lower case, so they
// read on from a colon like this one.
inline constexpr std::string_view kChannelFailed = "Không kết nối được client: {}";
// For the stage before a connection is accepted; kTimedOut is for a client that took the
// connection and then stayed silent. Keeping them apart tells the user whether the request could
// have reached the client.
inline constexpr std::string_view kConnectTimedOut =
    "client không nhận kết nối trong {} giây (client có thể bị treo, hoặc đang bận với các kết nối "
    "khác)";
inline constexpr std::string_view kTimedOut = "client không trả lời trong {} giây";
inline constexpr std::string_view kClosedEarly = "client đóng kết nối trước khi trả lời";
inline constexpr std::string_view kBadReply = "không đọc được trả lời của client";
inline constexpr std::string_view kRefusedWithoutText = "client từ chối yêu cầu (status {})";
// The versions of both sides: the command line's protocol and version, then the client's.
inline constexpr std::string_view kUpdateClient =
    "Client đang chạy (portwarren-orvane-desktop {1}, giao thức {2}) cũ hơn command line "
    "(portwarren-orvane {3}, giao thức {0}): hãy cập nhật client (portwarren-orvane update apply, "
    "hoặc cài bản desktop mới).";
// Uses the same positions as kUpdateClient and adds 4, the lowest protocol the client still
// speaks, with 2 as the highest. One argument list can therefore serve both texts, since a format
// string may leave arguments unused.
inline constexpr std::string_view kUpdateCommandLine =
    "Command line (portwarren-orvane {3}, giao thức {0}) cũ hơn client đang chạy "
    "(portwarren-orvane-desktop {1}, giao thức từ {4} đến {2}): hãy dùng portwarren-orvane đi kèm "
    "bản desktop đã cài.";
// A client from before the hello: it closes the connection at the hello, unanswered.
inline constexpr std::string_view kClientWithoutHello =
    "Client đang chạy cũ hơn command line (portwarren-orvane {1}, giao thức {0}) và không cho "
    "biết phiên bản của nó: hãy cập nhật client (cài bản desktop mới).";

// Sign-in.
inline constexpr std::string_view kPasswordPrompt = "Mật khẩu: ";
inline constexpr std::string_view kNoPassword = "Chưa nhập mật khẩu";
// The placeholder takes the cause, and the rest names the way out for scripts, where no terminal
// can be read.
inline constexpr std::string_view kNoTerminal =
    "Không đọc được mật khẩu: {} (dùng --password-stdin để đưa mật khẩu qua standard input)";

// Questions.
inline constexpr std::string_view kAskDelete = "Xóa tunnel {}? [y/N] ";
inline constexpr std::string_view kDeleteNeedsYes =
    "Không hỏi được xác nhận khi không chạy trong terminal: dùng delete TUNNEL --yes";
inline constexpr std::string_view kNotDeleted = "Không xóa tunnel {}.";

// Results.
inline constexpr std::string_view kSignedInAs = "Đã đăng nhập: {}";
inline constexpr std::string_view kNotSignedIn = "Chưa đăng nhập";
// A state between signed in and kNotSignedIn: there is no session yet, but a remembered one is
// being restored, so signing in again may be unnecessary.
inline constexpr std::string_view kRestoring =
    "Chưa đăng nhập: đang khôi phục phiên đăng nhập đã ghi nhớ";
inline constexpr std::string_view kRestoreRetrying = "Đang thử khôi phục lại phiên đăng nhập: {}";
inline constexpr std::string_view kNoTunnels = "Chưa có tunnel nào.";
inline constexpr std::string_view kEngineError = "Engine: {}";
inline constexpr std::string_view kSignedInWithTunnels = "Đã đăng nhập: {}; {} tunnel.";
inline constexpr std::string_view kSignedOut = "Đã đăng xuất và dừng các tunnel trên máy này.";
inline constexpr std::string_view kQuitting = "Client đang tắt.";
inline constexpr std::string_view kAutoOn = "{}: tự chạy sau mỗi lần đăng nhập";
inline constexpr std::string_view kAutoOff = "{}: không tự chạy nữa";
// Has no words of its own, so both values must arrive as texts ready to be shown.
inline constexpr std::string_view kRunState = "{}: {}";
inline constexpr std::string_view kNoLogLines = "Chưa có log ({}).";
// The first value is padded to 8 columns to line the steps up under each other; a longer one
// shifts only its own line.
inline constexpr std::string_view kCheckStep = "{:<8} {}: {}";
// The third placeholder completes a command meant to be copied, so it has to be something the
// start verb accepts: the name or the ID of the tunnel, as kUsageTail says.
inline constexpr std::string_view kCreated =
    "Đã tạo tunnel {} ({}) và lưu token an toàn. Chạy bằng: portwarren-orvane start {}";
inline constexpr std::string_view kCreatedEndpoint = "Endpoint: {}";
inline constexpr std::string_view kDeleted = "Đã xóa tunnel {} khỏi tài khoản.";
inline constexpr std::string_view kRotated =
    "Đã cấp token mới cho {}. Token cũ không còn hiệu lực.";
inline constexpr std::string_view kEngineReady = "Engine: Sẵn sàng kết nối";
inline constexpr std::string_view kEnginePreparing = "Engine: Đang chuẩn bị...";
inline constexpr std::string_view kEngineFailed = "Engine: Cần kiểm tra: {}";
inline constexpr std::string_view kUpdateOffered =
    "Có phiên bản mới {}: cập nhật bằng portwarren-orvane update apply";
inline constexpr std::string_view kNoUpdate = "Không có bản cập nhật nào";
inline constexpr std::string_view kUpdateStarting = "Đang chuyển sang phiên bản mới…";
inline constexpr std::string_view kStartupOn = "Client khởi động cùng hệ thống: bật";
inline constexpr std::string_view kStartupOff = "Client khởi động cùng hệ thống: tắt";
inline constexpr std::string_view kVersionCommandLine = "portwarren-orvane {} (giao thức {})";
inline constexpr std::string_view kVersionClient = "portwarren-orvane-desktop {} (giao thức {})";
// States the same fact as kNotRunning in one line and without the advice to start a client.
inline constexpr std::string_view kVersionNoClient =
    "Không có client nào đang chạy với thư mục dữ liệu {}";

}  // namespace orvane::cli_text
