#include "window/messages.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvane {
namespace {

namespace t = window_text;

// {fmt} checks each format's fields against its arguments when the client compiles; a field in
// the wrong place would still only show up in the window.
TEST(WindowTexts, FormatsTakeTheirValuesInPlace) {
  EXPECT_EQ(fmt::format(t::kSynced, 3),
            "Đã đồng bộ 3 tunnel. Token được bảo vệ bằng Windows DPAPI.");
  EXPECT_EQ(fmt::format(t::kListItem, "mc", "TCP", t::kEndpointPending, "127.0.0.1:25565",
                        "online / local: running"),
            "mc | TCP | Gateway chưa cấp endpoint | 127.0.0.1:25565 | online / local: running");

  std::string voice = fmt::format(t::kVoiceInstructions, "127.0.0.1:24454", "voice.example:30001",
                                  24454, "voice.example:30001");
  EXPECT_TRUE(
      voice.starts_with("Simple Voice Chat / UDP tunnel riêng\nLocal: 127.0.0.1:24454 (mặc định "
                        "24454)\nPublic: voice.example:30001\n\n"))
      << voice;
  EXPECT_NE(voice.find("\nport=24454\nvoice_host=voice.example:30001\n\n"), std::string::npos)
      << voice;
  EXPECT_NE(voice.find("kiểm tra /voicechat test <player>.\n"), std::string::npos);
  EXPECT_TRUE(voice.ends_with("Chưa xác nhận triển khai production.")) << voice;
}

}  // namespace
}  // namespace orvane
