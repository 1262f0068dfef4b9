#include "base/threads.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace melvok_desktop {
namespace {

void* trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

pthread_t start(std::function<void()> body, std::size_t stack, bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* heap = new std::function<void()>(std::move(body));
  pthread_t id{};
  const int rc = pthread_create(&id, &attr, &trampoline, heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    fatal("could not start a thread");
  }
  return id;
}

}  // namespace

void thread_detached(std::function<void()> body, std::size_t stack) { start(std::move(body), stack, true); }

void thread_joined(std::function<void()> body, std::size_t stack) {
  pthread_join(start(std::move(body), stack, false), nullptr);
}

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace melvok_desktop
