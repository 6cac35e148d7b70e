// SPDX-License-Identifier: MIT
// Environment variables set or unset for the life of one object, and put back
// as they were afterwards: for the tests of the user's state directory, which
// must never reach the real home.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs2edit::testing_support {

class EnvironmentSet {
 public:
  // Each name with its value, or none to unset it.
  EnvironmentSet(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* before = ::getenv(name.c_str());
      previous_.emplace_back(name, before == nullptr ? std::nullopt : std::optional<std::string>(before));
      apply(name, value);
    }
  }
  EnvironmentSet(const EnvironmentSet&) = delete;
  EnvironmentSet& operator=(const EnvironmentSet&) = delete;
  ~EnvironmentSet() {
    for (auto entry = previous_.rbegin(); entry != previous_.rend(); ++entry)
      apply(entry->first, entry->second);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

}  // namespace fs2edit::testing_support
