/*
 * Answers the page's background commands and decides where a chat's photo lies on disk. A table
 * binds each command name to a handler and its argument readers. Work that may take long goes as a
 * job to the runtime and is awaited by a coroutine, while setting a chat's choice and dropping a
 * photo finish within the call. A picture that is not there is answered as JSON null and not as an
 * error. The path functions at the end serve storing, reading and removing alike, so these agree
 * on one file per chat.
 */
#include <cctype>

#include "base/runtime.hpp"
#include "ground/ground.hpp"
#include "live/ports.hpp"
#include "live/text.hpp"
#include "service/settings.hpp"
#include "shell/file_dialog.hpp"

namespace melvok_desktop::ground {
namespace {

using namespace commands;
using namespace commands::item;

// Without a translating port the English text itself is shown, so the dialog has its wording
// either way.
std::string native_text(const Ctx& cx, std::string_view english) {
  if (cx.sv.ports && cx.sv.ports->link.native_text) return cx.sv.ports->link.native_text(english);
  return std::string(english);
}

Json text_or_null(const std::optional<std::string>& text) {
  if (!text) return Json(nullptr);
  return Json(*text);
}

boost::asio::awaitable<Answer> cmd_ground_packs(Ctx& cx) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  // The job owns copies of the layout and the key store, so it does not reach back into `cx` while
  // it runs elsewhere.
  auto job = [layout = *layout, keys = cx.sv.keys] {
    return ground_packs_load(layout, pack_get_of(layout.root(), keys));
  };
  co_return Json(co_await cx.sv.runtime->run_blocking(std::move(job)));
}

boost::asio::awaitable<Answer> cmd_ground_packs_wide(Ctx& cx) {
  auto layout = cx.layout();
  // A data folder that fails counts as "nothing changed" here, where `cmd_ground_packs` answers
  // the error.
  if (!layout) co_return Json(false);
  auto job = [layout = *layout, keys = cx.sv.keys] {
    return ground_packs_wide(layout, pack_get_of(layout.root(), keys));
  };
  co_return Json(co_await cx.sv.runtime->run_blocking(std::move(job)));
}

boost::asio::awaitable<Answer> cmd_ground_served(Ctx& cx, std::string key, bool light, std::optional<bool> wide) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [layout = *layout, key = std::move(key), light, wide = wide.value_or(false)] {
    return ground_served_read(layout, key, light, wide);
  };
  co_return text_or_null(co_await cx.sv.runtime->run_blocking(std::move(job)));
}

boost::asio::awaitable<Answer> cmd_ground_photo(Ctx& cx, std::optional<std::string> conversation) {
  // The layout goes in unopened, as a Result: `ground_photo_read` looks at the storage key first,
  // and a missing key answers null even if the data folder failed.
  auto job = [layout = cx.layout(), keys = cx.sv.keys, conversation = std::move(conversation)] {
    return ground_photo_read(layout, keys, conversation);
  };
  auto read = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!read) co_return fail(read.error());
  co_return text_or_null(*read);
}

boost::asio::awaitable<Answer> cmd_ground_photo_pick(Ctx& cx) {
  if (cx.sv.app == nullptr || cx.sv.runtime == nullptr) co_return fail(std::string(shell::kNotOwnWindow));
  shell::FileDialogAsk ask;
  ask.title = native_text(cx, "Choose a photo");
  ask.filters.push_back(shell::DialogFilter{native_text(cx, "Photos"), {"jpg", "jpeg", "png", "webp", "heic", "heif"}});
  std::string label = cx.request.label;
  shell::DialogChoice chosen = co_await shell::file_dialog_pick(*cx.sv.app, std::move(label), std::move(ask));
  if (!chosen) co_return fail(chosen.error());
  // No file chosen is a normal outcome, answered as null; the page gets an error only when the
  // dialog itself or the reading fails.
  if (chosen->empty()) co_return Json(nullptr);
  auto job = [path = chosen->front()] { return ground_pick_read(path); };
  auto read = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!read) co_return fail(read.error());
  co_return Json(std::move(*read));
}

boost::asio::awaitable<Answer> cmd_ground_photo_set(Ctx& cx, std::string jpeg, std::optional<std::string> conversation) {
  auto job = [layout = cx.layout(), keys = cx.sv.keys, jpeg = std::move(jpeg), conversation = std::move(conversation)] {
    return ground_photo_store(layout, keys, jpeg, conversation);
  };
  auto stored = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!stored) co_return fail(stored.error());
  co_return Json(nullptr);
}

Answer cmd_chat_ground_set(Ctx& cx, std::string conversation, std::optional<std::string> ground,
                           std::optional<std::uint8_t> blur, std::optional<std::uint8_t> dim) {
  auto chosen = ground_name_parse(cx.layout(), conversation, ground, blur, dim);
  if (!chosen) return fail(chosen.error());
  return Json(nullptr);
}

Answer cmd_ground_photo_drop(Ctx& cx, MaybeText conversation) {
  auto layout = cx.layout();
  if (!layout) return fail(layout.error());
  // Without a conversation this is the photo of all chats; a malformed id gives no path, and
  // nothing is deleted. The chat's entry in the settings stays, unlike with `ground_photo_remove`.
  if (auto path = ground_dir(*layout, conversation)) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);  // a photo that is not there, or stays, is not reported
  }
  return Json(nullptr);
}

// clang-format off
const Command kRows[] = {
    {"ground_photo_drop", at_once<&cmd_ground_photo_drop, OptText<"conversation">>()},

    {"chat_ground_set", at_once<&cmd_chat_ground_set, Conversation, OptText<"ground">, OptSmall<"groundBlur">, OptSmall<"groundDim">>()},
    {"ground_packs", task<&cmd_ground_packs>()},
    {"ground_packs_wide", task<&cmd_ground_packs_wide>()},
    {"ground_photo", task<&cmd_ground_photo, OptText<"conversation">>()},
    {"ground_photo_pick", task<&cmd_ground_photo_pick>()},
    {"ground_photo_set", task<&cmd_ground_photo_set, Text<"jpeg">, OptText<"conversation">>()},
    {"ground_served", task<&cmd_ground_served, Text<"key">, Bool<"light">, OptBool<"wide">>()},
};
// clang-format on

}  // namespace

// "s:alps/lake_2" gives "alps" and "lake_2". The split is at the first slash, so "s:a/b/c" fails
// on the item "b/c". Both parts later become path components, which is why their characters are
// checked here.
std::optional<std::pair<std::string, std::string>> ground_ref_parse(std::string_view text) {
  if (!text.starts_with("s:")) return std::nullopt;
  const std::string_view rest = text.substr(2);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view pack = rest.substr(0, slash);
  const std::string_view item = rest.substr(slash + 1);
  if (!ground_name_ok(pack) || !ground_name_ok(item)) return std::nullopt;
  return std::make_pair(std::string(pack), std::string(item));
}

// The id is checked before it becomes a file name, and lower-cased so that both spellings of one
// id lead to the same file. The shared photo's name "all" is no well-formed id and cannot meet a
// chat's.
std::optional<std::filesystem::path> ground_dir(const DataLayout& layout, const std::optional<std::string>& conversation) {
  if (!conversation) return layout.wallpapers() / "all";
  if (!live::uuid_check(*conversation)) return std::nullopt;
  std::string lower = *conversation;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return layout.wallpapers() / lower;
}

// The two steps do not depend on each other: the settings entry is dropped even when the file
// could not be deleted.
void ground_photo_remove(const DataLayout& layout, const std::string& conversation) {
  if (auto path = ground_dir(layout, conversation)) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
  (void)service::ground_forget(layout.root(), conversation);
}

Rows ground_commands() { return kRows; }

}  // namespace melvok_desktop::ground
