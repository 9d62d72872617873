#pragma once
// Tests that set an environment variable give it back as it was when they end.

#include "platform/env.hpp"

#include <optional>
#include <string>

namespace testkit {

// Restores one environment variable (its value, or its absence) at the end of a scope.
class EnvRestore {
  public:
    explicit EnvRestore(std::string name) : name_(std::move(name)), saved_(plat::get_env(name_)) {}
    EnvRestore(const EnvRestore&) = delete;
    EnvRestore& operator=(const EnvRestore&) = delete;
    ~EnvRestore() {
        if (saved_)
            plat::set_env(name_, *saved_);
        else
            plat::unset_env(name_);
    }

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace testkit
