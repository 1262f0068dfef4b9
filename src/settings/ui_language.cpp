/*
 * Keeps the interface language, the tray flag and the relabel job as function-local statics, built
 * on first use, so initialisation order between files does not matter. Readers of the language
 * share one lock and get a copy; a second lock covers the job.
 */
#include "settings/ui_language.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>

namespace melvok_desktop {
namespace {

std::shared_mutex& language_lock() {
  static std::shared_mutex m;
  return m;
}

std::string& language_value() {
  static std::string v;
  return v;
}

std::mutex& relabel_lock() {
  static std::mutex m;
  return m;
}

std::function<void()>& relabel_job() {
  static std::function<void()> job;
  return job;
}

constexpr std::array<std::string_view, 21> kLanguages = {
    "en", "ru", "uk", "de", "fr", "es", "it", "pl", "tr", "ar", "hi",
    "bn", "id", "vi", "th", "ja", "ko", "pt-BR", "pt-PT", "zh-Hans", "zh-Hant"};

}  // namespace

std::string ui_language() {
  std::shared_lock lock(language_lock());
  return language_value();
}

void ui_language_set(std::string_view tag) {
  std::unique_lock lock(language_lock());
  language_value().assign(tag);
}

bool ui_language_known(std::string_view tag) {
  for (auto known : kLanguages) {
    if (known == tag) return true;
  }
  return false;
}

std::atomic<bool>& tray_up() {
  static std::atomic<bool> up{false};
  return up;
}

void tray_relabel_set(std::function<void()> job) {
  std::lock_guard lock(relabel_lock());
  relabel_job() = std::move(job);
}

void tray_relabel_run() {
  // The job is copied under the lock and called without it, so a job may call tray_relabel_set
  // without locking itself out.
  std::function<void()> job;
  {
    std::lock_guard lock(relabel_lock());
    job = relabel_job();
  }
  if (job) job();
}

}  // namespace melvok_desktop
