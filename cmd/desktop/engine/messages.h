// The texts of engine provisioning: download, check and install, in one place.
#pragma once

#include <string_view>

namespace orvane::engine_text {

// Followed by the decimal status code.
inline constexpr std::string_view kGatewayStatus = "gateway trả về HTTP ";
inline constexpr std::string_view kTooLarge = "engine tải về vượt giới hạn 128 MiB";
// No signature, one that does not parse, or one that no trusted key verifies.
inline constexpr std::string_view kUnsigned = "engine tải về không có chữ ký hợp lệ";
// Followed by the check's error, which stays attached.
inline constexpr std::string_view kIncompatible = "engine tải về không tương thích: ";
inline constexpr std::string_view kVersionUnreadable = "không đọc được engine --version";
inline constexpr std::string_view kNotMetadata =
    "engine --version phải trả JSON version/capabilities";
inline constexpr std::string_view kBadVersion = "engine version không hợp lệ";
inline constexpr std::string_view kTooOld = "engine cần phiên bản 4.1.0 trở lên";
// Followed by the capability's name.
inline constexpr std::string_view kMissingCapability = "engine thiếu capability ";
// Followed by the failure's text, which stays attached.
inline constexpr std::string_view kInstallFailed = "không thể cài tunnel engine: ";

}  // namespace orvane::engine_text

// The client's own updates (engine/update.h), beside the engine's texts since they share the
// download and the signature machinery.
namespace orvane::update_text {

// The manifest's ".sig" is missing, does not parse, or no trusted release key verifies it.
inline constexpr std::string_view kUnsigned = "bản cập nhật không có chữ ký hợp lệ";
// The manifest is not {"version", "file", "size", "sha256"} of the expected form.
inline constexpr std::string_view kBadManifest = "thông tin bản cập nhật không hợp lệ";
// The file name has a path separator, "..", or is otherwise not a plain file name.
inline constexpr std::string_view kBadFileName = "tên tệp bản cập nhật không hợp lệ";
// Followed by the manifest's version, " <= " and this client's version.
inline constexpr std::string_view kNotNewer = "bản cập nhật không mới hơn: ";
inline constexpr std::string_view kWrongSize = "bản cập nhật tải về sai kích thước";
inline constexpr std::string_view kWrongHash = "bản cập nhật tải về sai SHA-256";
// Followed by the decimal status code.
inline constexpr std::string_view kGatewayStatus = "gateway trả về HTTP ";

}  // namespace orvane::update_text
