// Properties of the engine "--version" check, on arbitrary output: it never crashes, and a report
// it accepts is one JSON object whose version is three numbers of at least 4.1 and whose
// capabilities include the required ones and the extra ones asked for. The first byte picks the
// extra capabilities; the rest is the output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "fuzz_check.h"

namespace {

// Decimal digits after an optional sign; a minus sign only in front of zero ("-0", "-00").
bool isNumber(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !negative || s.find_first_not_of('0') == std::string_view::npos;
}

// "a.b.c" of such numbers with a.b >= 4.1, checked independently of the code under test.
bool versionAtLeast41(std::string_view v) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = v.find('.');
    parts.push_back(v.substr(0, dot));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  if (parts.size() != 3) return false;
  for (std::string_view p : parts) {
    if (!isNumber(p)) return false;
  }
  auto value = [](std::string_view p) {
    if (p.front() == '+' || p.front() == '-') p.remove_prefix(1);
    while (p.size() > 1 && p.front() == '0') p.remove_prefix(1);
    return p.size() > 6 ? 1000000u : static_cast<unsigned>(std::stoul(std::string(p)));
  };
  unsigned major = value(parts[0]);
  unsigned minor = value(parts[1]);
  return major > 4 || (major == 4 && minor >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> extra;
  if (data[0] & 1) extra.push_back("public-udp-v1");
  if (data[0] & 2) extra.push_back("local-url-v1");  // asked twice: required and extra
  const std::string_view output = input.substr(1);

  orvane::Status s = orvane::validateEngineMetadata(output, extra);
  if (!s.ok()) return 0;

  // Read the accepted report again with the plain parser, not the program's decoder.
  nlohmann::json report = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
  fuzzCheck(!report.is_discarded() && report.is_object(), "accepted output is one JSON object",
            output);
  const nlohmann::json* version = nullptr;
  const nlohmann::json* caps = nullptr;
  // Keys match without regard to ASCII case, an exact match first.
  auto lower = [](std::string k) {
    for (char& c : k) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return k;
  };
  for (auto it = report.begin(); it != report.end(); ++it) {
    if (it.key() == "version") version = &it.value();
    if (it.key() == "capabilities") caps = &it.value();
  }
  for (auto it = report.begin(); it != report.end(); ++it) {
    if (version == nullptr && lower(it.key()) == "version") version = &it.value();
    if (caps == nullptr && lower(it.key()) == "capabilities") caps = &it.value();
  }
  fuzzCheck(version != nullptr && version->is_string(), "accepted report has a version string",
            output);
  fuzzCheck(versionAtLeast41(version->get<std::string>()), "accepted version is at least 4.1",
            output);
  fuzzCheck(caps != nullptr && caps->is_array(), "accepted report lists capabilities", output);
  std::vector<std::string> wanted = orvane::requiredEngineCapabilities();
  wanted.insert(wanted.end(), extra.begin(), extra.end());
  for (const std::string& name : wanted) {
    bool found = false;
    for (const nlohmann::json& c : *caps)
      found = found || (c.is_string() && c.get<std::string>() == name);
    fuzzCheck(found, "accepted report has every required and extra capability", output);
  }
  return 0;
}
