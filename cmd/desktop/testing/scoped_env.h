// Sets or removes an environment variable for one test and puts the old value back after it.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"

namespace orvane::test_support {

// Sets a variable in this process's environment the way other code of the program might (the
// system's block and, on Windows, the C runtime's copy too). Defined per platform in
// platform/<os>/process_<os>_test.cpp.
void setEnvForTest(const std::string& name, const std::string& value);

class ScopedEnv {
 public:
  // value nullopt removes the variable for the scope.
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(platform::getEnv(name_)) {
    apply(value);
  }
  ~ScopedEnv() { apply(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      setEnvForTest(name_, *value);
    } else {
      platform::unsetEnv(name_);
    }
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace orvane::test_support
