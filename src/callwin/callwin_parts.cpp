/*
 * Keeps one set of parts behind a mutex and hands out copies, so a later install does not replace
 * parts a caller is already using.
 */
#include "callwin/callwin_parts.hpp"

#include <mutex>

namespace melvok_desktop::callwin {
namespace {

struct Kept {
  std::mutex mutex;
  std::optional<CallWinParts> parts;
};

Kept& kept() {
  static Kept k;
  return k;
}

}  // namespace

void callwin_parts_install(CallWinParts parts) {
  std::lock_guard lock(kept().mutex);
  kept().parts = std::move(parts);
}

std::optional<CallWinParts> callwin_parts() {
  std::lock_guard lock(kept().mutex);
  return kept().parts;
}

}  // namespace melvok_desktop::callwin
