/*
 * Offers two page commands: one reads a place out of a text, the other sends that place into a
 * conversation. Both parse the text in the coroutine and hand work that may block to the runtime's
 * pool, in jobs that own the data they use. Only reading may follow a short link; sending needs
 * coordinates in the text itself.
 */
#include "place/place_commands.hpp"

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

// A short link may be followed, which waits on the network: that part runs on the blocking pool.
boost::asio::awaitable<Answer> cmd_place_read(Ctx& cx, std::string text) {
  // Text that does not parse as a short link is answered at once, with following switched off and
  // no follow function.
  if (!place_parse(text).is_short()) co_return place_read_answer(text, false, nullptr);
  auto job = [layout = cx.sv.layout, text = std::move(text)]() -> Json {
    // Following is allowed only with a known data folder whose settings allow fetching links.
    const bool allowed = !layout.empty() && !service::settings_load(layout.root()).no_link_previews;
    return place_read_answer(text, allowed, preview::short_link_follow);
  };
  co_return co_await cx.sv.runtime->run_blocking(std::move(job));
}

boost::asio::awaitable<Answer> cmd_place_send(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                              std::string text, std::string note) {
  const PlaceFind find = place_parse(text);
  // A short link is not enough here: it has no coordinates yet, so it ends as "no_place" like text
  // without a place.
  if (!find.is_found()) co_return fail("no_place");
  std::string kept = chat::text_cut(place_trim(note), kPlaceNoteMax);
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  nlohmann::json body = location_body(find.at, std::move(kept));
  auto job = [m = std::move(m), layout = *layout, keys = cx.sv.keys, conversation = std::move(conversation),
              body = std::move(body)]() -> Status {
    // The body is complete already, so the builder ignores its arguments. It refers to the job's
    // own `body` and must not be called after the job has returned.
    const messages::BodyBuilder builder = [&body](chat::History&, std::int64_t, const std::string&) -> Result<nlohmann::json> {
      return body;
    };
    return messages::message_send(*m, layout, keys, conversation, "msg", builder);
  };
  Status sent = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!sent) co_return fail(sent.error());
  co_return Json(nullptr);
}

// The types after each handler supply its parameters in the same order, so the two lists have to
// change together.
const Command kRows[] = {
    {"place_read", task<cmd_place_read, Text<"text">>()},
    {"place_send", task<cmd_place_send, SM, Conversation, Text<"text">, Text<"note">>()},
};

}  // namespace

Rows place_commands() { return kRows; }

}  // namespace melvok_desktop::place
