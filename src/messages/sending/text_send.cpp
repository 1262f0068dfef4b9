/*
 * Turns the page's texts into message bodies and hands them on for sending, or takes a scheduled
 * text back from the service and updates its local record. Sending and scheduling check their
 * input first, then give `message_send` a builder that makes the body once it receives the history
 * and the wall time. The answered message is therefore looked up in that history, and a failed
 * lookup comes out through the builder's result. Taking back locks, loads and saves by itself, and
 * touches the record only after the service has answered.
 */
#include "messages/sending/text_send.hpp"

#include <limits>

#include "base/clock.hpp"
#include "chat/attachments_in_records.hpp"
#include "chat/records.hpp"
#include "chat/scheduled.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/path_segment.hpp"
#include "messages/sending/link_find.hpp"
#include "messages/sending/record_readers.hpp"
#include "messages/sending/reply_ref.hpp"
#include "service/rest.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;

namespace {

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum can overflow only when both numbers have the same sign, so the sign of `b` tells which
  // end was passed: the largest value plus 30,000 stays the largest value.
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// {v, type, text} with the answered message's `replyTo` when there is one.
Result<json> text_body(const chat::History& history, const std::string& conversation, const std::string& text,
                       const std::optional<std::string>& reply, const std::optional<std::string>& quote,
                       std::int64_t wall) {
  json body{{"text", text}, {"type", "text"}, {"v", 1}};
  // A quote has an effect only together with a reply; without one it is ignored.
  if (reply) {
    auto ref = reply_ref_build(history, conversation, *reply, quote, wall);
    if (!ref) return fail(ref.error());
    body["replyTo"] = std::move(*ref);
  }
  return body;
}

}  // namespace

Result<std::string> send_text_check(std::string_view text) {
  std::string trimmed = text_trim(text);
  // Measured in bytes after trimming: 16,384 bytes pass and 16,385 fail, outer blanks do not
  // count, and a letter outside ASCII takes more than one byte in UTF-8.
  if (trimmed.empty() || trimmed.size() > kTextMaxBytes) return fail("nothing to send");
  return trimmed;
}

std::optional<json> link_preview_keep(const std::optional<json>& link, std::string_view text) {
  if (!link) return std::nullopt;
  auto kept = chat::link_preview_record(*link);
  if (!kept) return std::nullopt;
  const auto found = link_find(text);
  const std::string* url = chat::text_at(*kept, "url");
  // A preview made for an earlier wording is dropped: one with a `url` needs the same link found
  // in the text, and one without needs a text with no link. The test uses the capped copy, which
  // is also what gets sent.
  const bool matches = url != nullptr ? (found && *found == *url) : !found;
  if (!matches) return std::nullopt;
  if (chat::text_at(*kept, "title") == nullptr && chat::text_at(*kept, "desc") == nullptr) return std::nullopt;
  return kept;
}

std::optional<std::string> send_effect(const std::optional<std::string>& fx) {
  // An unknown effect is dropped and the text still goes out.
  if (fx && (*fx == "fire" || *fx == "stars" || *fx == "hearts" || *fx == "confetti")) return fx;
  return std::nullopt;
}

BodyBuilder text_body_build(std::string conversation, std::string text, std::optional<std::string> reply,
                            std::optional<std::string> quote, std::optional<json> link, std::optional<std::string> fx) {
  // The closure owns its inputs, so it does not depend on the caller's arguments staying alive. It
  // copies from them when it runs and leaves them intact for a further call.
  return [conversation = std::move(conversation), text = std::move(text), reply = std::move(reply),
          quote = std::move(quote), link = std::move(link),
          fx = std::move(fx)](chat::History& history, std::int64_t wall, const std::string&) -> Result<json> {
    auto body = text_body(history, conversation, text, reply, quote, wall);
    if (!body) return body;
    // Written as handed in: the checks on the preview and the effect are made in `chat_send`, and
    // another caller would have to make them first.
    if (link) (*body)["link"] = *link;
    if (fx) (*body)["fx"] = *fx;
    return body;
  };
}

BodyBuilder scheduled_body_build(std::string conversation, std::string text, std::optional<std::string> reply,
                                 std::optional<std::string> quote) {
  return [conversation = std::move(conversation), text = std::move(text), reply = std::move(reply),
          quote = std::move(quote)](chat::History& history, std::int64_t wall, const std::string&) -> Result<json> {
    return text_body(history, conversation, text, reply, quote, wall);
  };
}

Status chat_send(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                 std::string_view conversation, std::string_view text, const std::optional<std::string>& reply,
                 const std::optional<std::string>& quote, const std::optional<json>& link,
                 const std::optional<std::string>& fx, SendTimes* times) {
  if (layout.empty()) return fail(std::string(kNoDataFolder));
  std::optional<json> preview = link;
  // The settings are read only when there is a preview to decide about.
  if (preview && service::settings_load(layout.root()).no_link_previews) preview.reset();
  auto trimmed = send_text_check(text);
  if (!trimmed) return fail(trimmed.error());
  // Checked against the trimmed text, the same one the body will carry.
  preview = link_preview_keep(preview, *trimmed);
  auto builder = text_body_build(std::string(conversation), *trimmed, reply, quote, std::move(preview), send_effect(fx));
  // No delivery time is given here, which makes it a text for now; `chat_schedule` passes its time
  // in that place.
  return message_send(messenger, layout, keys, conversation, "msg", builder, std::nullopt, times);
}

Status chat_schedule(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                     std::string_view conversation, std::string_view text, const std::optional<std::string>& reply,
                     const std::optional<std::string>& quote, std::int64_t at) {
  if (layout.empty()) return fail(std::string(kNoDataFolder));
  auto trimmed = send_text_check(text);
  if (!trimmed) return fail(trimmed.error());
  // Both ends of the range are allowed: with `now` at 1,000,000, `at` may lie from 1,030,000 to
  // 2,593,000,000.
  const std::int64_t now = clock().wall_ms();
  // Compared as differences, so a time near the ends of the range cannot overflow.
  if (at < sat_add(now, kScheduleNearestMs) || at > sat_add(now, kScheduleFarthestMs)) return fail("schedule_time");
  auto builder = scheduled_body_build(std::string(conversation), *trimmed, reply, quote);
  // The range was checked on this computer's clock; the offset is added only now, for the service.
  // With an offset of 5,000, a chosen 1,030,000 is handed over as 1,035,000.
  return message_send(messenger, layout, keys, conversation, "msg", builder, sat_add(at, service_clock_offset()));
}

Result<bool> chat_unschedule(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                             std::string_view conversation, std::string_view message) {
  // Held across the request as well, so the loaded history is still current for other holders of
  // the lock when it is saved after the answer.
  auto held = messenger_lock(messenger);
  if (layout.empty()) return fail(std::string(kNoDataFolder));
  auto loaded = history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);

  std::optional<chat::ScheduledEntry> entry;
  for (auto& e : chat::scheduled_messages(history)) {
    // Both ids must match, so a message id held in another chat gives "not_held". The entry is
    // moved out because the list lives only as long as the loop.
    if (e.message_id == message && e.chat_id == conversation) {
      entry = std::move(e);
      break;
    }
  }
  if (!entry) return fail("not_held");

  // The ids become parts of a request path; one that cannot be made into a segment ends the
  // command before anything is sent.
  auto chat_segment = path_segment(conversation);
  if (!chat_segment) return fail(chat_segment.error());
  auto sid_segment = path_segment(entry->sid);
  if (!sid_segment) return fail(sid_segment.error());
  auto answer = service::api_call(layout.root(), keys, "DELETE",
                                  "/conversations/" + *chat_segment + "/mls/scheduled/" + *sid_segment);
  if (!answer) return fail(answer.error());

  // Status 409 is taken as already gone out: the record is settled as "sent", and the answer is a
  // successful false, not an error.
  if (answer->status == 409) {
    chat::scheduled_settle(history, message, false, 0, std::string("sent"));
    if (auto saved = history_save(layout, keys, history, messenger.history); !saved) return fail(saved.error());
    return false;
  }
  if (answer->status < 300) {
    json& records = chat::messages_array(history);
    json kept = json::array();
    for (json& record : chat::records_of(records)) {
      // The status must match too, so a record with this id that is no longer "scheduled" is kept.
      if (chat::record_has_id(record, message) && chat::text_or(record, "status") == "scheduled") continue;
      kept.push_back(std::move(record));
    }
    // Replaced only after the loop, which still walks the old array and moves its records out one
    // by one.
    records = std::move(kept);
    if (auto saved = history_save(layout, keys, history, messenger.history); !saved) return fail(saved.error());
    return true;
  }
  // Any other status, such as 500, leaves the stored history as it was, so the text stays
  // scheduled here and can be taken back in a later try.
  return fail("the server did not take it back (" + std::to_string(answer->status) + ")");
}

}  // namespace melvok_desktop::messages
