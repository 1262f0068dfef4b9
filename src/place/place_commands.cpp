#include "place/place_commands.hpp"

#include <cstdio>

#include "chat/names.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/message_send.hpp"
#include "place/place_text.hpp"
#include "preview/follow.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::place {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;

// The short link's follow, on the blocking pool: the address where it ends, or none.
boost::asio::awaitable<std::optional<std::string>> follow(Runtime& runtime, std::string link) {
  auto job = [link = std::move(link)]() -> std::optional<std::string> {
    const preview::StillShort still_short = [](std::string_view address) { return place_parse(address).is_short(); };
    return preview::short_link_follow(link, still_short);
  };
  co_return co_await runtime.run_blocking(std::move(job));
}

boost::asio::awaitable<Answer> cmd_place_read(Ctx& cx, std::string text) {
  const PlaceFind find = place_parse(text);
  if (find.is_found()) co_return place_read_found(find.at, place_note(text));
  if (!find.is_short()) co_return place_read_none();
  // Following is allowed only with a known data folder whose settings allow link fetching.
  bool allowed = false;
  if (!cx.sv.layout.empty()) {
    const DataLayout layout = cx.sv.layout;
    auto job = [layout]() { return !service::settings_load(layout.root()).no_link_previews; };
    allowed = co_await cx.sv.runtime->run_blocking(std::move(job));
  }
  std::optional<std::string> link = allowed ? first_link(text) : std::nullopt;
  if (link) {
    std::optional<std::string> ended = co_await follow(*cx.sv.runtime, std::move(*link));
    if (ended) {
      const PlaceFind there = place_parse(*ended);
      if (there.is_found()) co_return place_read_found(there.at, place_note(text), *ended);
    }
  }
  co_return place_read_short(allowed);
}

boost::asio::awaitable<Answer> cmd_place_send(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                              std::string text, std::string note) {
  const PlaceFind find = place_parse(text);
  if (!find.is_found()) co_return fail("no_place");
  std::string kept = chat::text_cut(place_trim(note), kPlaceNoteMax);
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  nlohmann::json body = location_body(find.at, std::move(kept));
  auto job = [m = std::move(m), layout = *layout, keys = cx.sv.keys, conversation = std::move(conversation),
              body = std::move(body)]() -> Status {
    const messages::BodyBuilder builder = [&body](chat::History&, std::int64_t, const std::string&) -> Result<nlohmann::json> {
      return body;
    };
    return messages::message_send(*m, layout, keys, conversation, "msg", builder);
  };
  Status sent = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!sent) co_return fail(sent.error());
  co_return Json(nullptr);
}

const Command kRows[] = {
    {"place_read", task<cmd_place_read, Text<"text">>()},
    {"place_send", task<cmd_place_send, SM, Conversation, Text<"text">, Text<"note">>()},
};

}  // namespace

Rows place_commands() { return kRows; }

}  // namespace melvok_desktop::place
