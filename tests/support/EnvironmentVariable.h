// An environment variable set for a scope, its old value (or its absence) put back after it.
// Only for tests that run one at a time in their process: the environment is the process's.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class TEnvironmentVariable {
  public:
    TEnvironmentVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~TEnvironmentVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    TEnvironmentVariable(const TEnvironmentVariable&) = delete;
    TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace testsupport
