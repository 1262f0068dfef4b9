// Commands that read or change the settings file.
#include <cctype>
#include <filesystem>

#include "app/commands_shell.hpp"
#include "live/text.hpp"
#include "app/data_dir.hpp"
#include "base/clock.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::app {
Answer settings_update(const std::function<void(service::Settings&)>& change) {
  auto dir = data_dir();
  if (!dir) return fail(dir.error());
  auto saved = service::settings_change(*dir, [&](service::Settings& s) {
    change(s);
    return true;  // the record is written whole even when nothing in it changed
  });
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

std::optional<std::filesystem::path> ground_dir(const std::filesystem::path& data_dir, const MaybeText& conversation) {
  if (!conversation) return data_dir / "wallpapers" / "all";
  if (!live::uuid_check(*conversation)) return std::nullopt;
  std::string lower = *conversation;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return data_dir / "wallpapers" / lower;
}

Answer cmd_settings_get(Ctx&) {
  auto dir = data_dir();
  if (!dir) return fail(dir.error());
  const std::string text = service::settings_to_json(service::settings_load(*dir));
  Json record = Json::parse(text, nullptr, false);
  if (record.is_discarded()) return fail("the settings could not be written as JSON");
  return record;
}

Answer cmd_settings_set(Ctx&, MaybeText notice, MaybeBool read_receipts) {
  std::optional<service::NoticeLevel> level;
  if (notice) level = service::notice_level_from(*notice);
  return settings_update([&](service::Settings& s) {
    if (level) s.notice = *level;
    if (read_receipts) s.read_receipts = *read_receipts;
  });
}

Answer cmd_calls_seen(Ctx&) {
  const std::int64_t at = now_ms();
  return settings_update([at](service::Settings& s) { s.calls_seen_at = at; });
}

Answer cmd_ground_photo_drop(Ctx&, MaybeText conversation) {
  auto dir = data_dir();
  if (!dir) return fail(dir.error());
  if (auto path = ground_dir(*dir, conversation)) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);  // a photo that is not there, or stays, is not reported
  }
  return Json(nullptr);
}

}  // namespace melvok_desktop::app
