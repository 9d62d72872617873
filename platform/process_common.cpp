#include "platform/process.hpp"

#include <utility>

namespace plat {

// Moving is the same everywhere; closing (the destructor) is each platform's own.
Process::Process(Process&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), pid_(std::exchange(other.pid_, 0)),
      ended_(std::exchange(other.ended_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        this->~Process();
        handle_ = std::exchange(other.handle_, -1);
        pid_ = std::exchange(other.pid_, 0);
        ended_ = std::exchange(other.ended_, std::nullopt);
    }
    return *this;
}

} // namespace plat
