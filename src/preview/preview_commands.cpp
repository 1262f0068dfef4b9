/*
 * Answers the `link_look` command by turning a link in a text being written into a JSON card, with
 * any picture embedded as a data address. The command coroutine collects the layout, keys and
 * messenger, then hands them to the blocking pool, where link_look runs. That function goes from
 * the checks to the link search, the page read and the JSON, and stops at the first step that
 * yields nothing. "Nothing to show" is a successful answer holding null; a failure comes back when
 * the layout cannot be had.
 */
#include "preview/preview_commands.hpp"

#include <cstdint>
#include <span>

#include "files/image_mime.hpp"
#include "messages/base64.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/link_find.hpp"
#include "messages/sending/send_check.hpp"
#include "preview/page_read.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::preview {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// "data:<type>;base64,<bytes>", the type read from the bytes themselves.
std::string data_address(const std::string& bytes) {
  const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::span<const std::uint8_t> view(start, bytes.size());
  // Bytes of an unrecognised type are labelled image/jpeg, so the address has a type in every
  // case.
  const std::string_view type = files::image_mime_sniff(view).value_or("image/jpeg");
  return "data:" + std::string(type) + ";base64," +
         messages::base64_text(view);
}

// The page reading waits on the network for seconds, so it runs on the blocking pool.
boost::asio::awaitable<Answer> cmd_link_look(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                             std::string text) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  // The job runs on another thread, so it captures by value and moves the strings in.
  auto job = [m = std::move(m), layout = *layout, keys = cx.sv.keys, conversation = std::move(conversation),
              text = std::move(text)]() -> Answer {
    return link_look(preview_client(), *m, layout, keys, conversation, text);
  };
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

const Command kRows[] = {
    {"link_look", task<&cmd_link_look, SM, Conversation, Text<"text">>()},
};

}  // namespace

Rows preview_commands() { return kRows; }

Answer link_look(const Fetcher& fetcher, messages::Messenger& messenger, const DataLayout& layout,
                 const service::KeyStore& keys, std::string_view conversation, std::string_view text) {
  // The setting and the send check come before the page read, so a refused preview makes no page
  // request.
  if (service::settings_load(layout.root()).no_link_previews) return Json(nullptr);
  if (!messages::send_allowed_check(messenger, layout, keys, conversation)) return Json(nullptr);
  const auto link = messages::link_find(text);
  if (!link) return Json(nullptr);
  const auto card = preview_page_read(fetcher, *link);
  if (!card) return Json(nullptr);
  Json out = Json::object();
  out["url"] = card->url;
  out["title"] = text_or_null(card->title);
  out["desc"] = text_or_null(card->desc);
  out["site"] = text_or_null(card->site);
  out["video"] = card->video;
  out["image"] = card->image ? Json(data_address(*card->image)) : Json(nullptr);
  return out;
}

}  // namespace melvok_desktop::preview
