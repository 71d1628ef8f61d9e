#include "platform/start_entry.h"

namespace orvane::platform {

std::string runValueData(std::string_view exe) {
  std::string out = "\"";
  out += exe;
  out += "\" -tray";
  return out;
}

std::string autostartDesktopFile(std::string_view exe) {
  // Two levels: the Exec value's own quoting (a backslash before '"', '`', '$' and '\' inside
  // double quotes; "%%" for '%'), then the escapes of every string value of the file ("\\" for a
  // backslash, "\n", "\t", "\r" for those characters).
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\" -no-window";
  std::string exec;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        exec += "\\\\";
        break;
      case '\n':
        exec += "\\n";
        break;
      case '\t':
        exec += "\\t";
        break;
      case '\r':
        exec += "\\r";
        break;
      default:
        exec += c;
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Portwarren Orvane\n"
         "Comment=Keeps the marked tunnels running\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace orvane::platform
