#pragma once
// Threads the program starts itself get 2 MiB stacks unless asked otherwise.
#include <cstddef>
#include <functional>
#include <string>

namespace melvok_desktop {

inline constexpr std::size_t kThreadStack = 2u << 20;
inline constexpr std::size_t kBigThreadStack = 8u << 20;

// Starts a detached thread running `body`. Failing to start a thread is fatal.
void thread_detached(std::function<void()> body, std::size_t stack = kThreadStack);

// Runs `body` on a new thread with the given stack and waits for it.
void thread_joined(std::function<void()> body, std::size_t stack = kThreadStack);

// Ends the process with a message naming what went wrong (programming errors of assembly).
[[noreturn]] void fatal(const std::string& message);

}  // namespace melvok_desktop
