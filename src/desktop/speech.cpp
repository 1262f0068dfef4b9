/*
 * Turns a voice message into text, and text into another language, by giving a helper one JSON
 * request and reading the one line it answers. The voice path fetches the recording, gathers
 * earlier texts of the conversation as context, runs the helper on a plain copy and stores the
 * transcript in the history. The messenger lock is taken twice, for reading the context and for
 * storing, and is free while the helper runs, so the history is loaded afresh the second time.
 * Translation needs neither files nor lock. Failures travel as short codes such as "no_speech",
 * and helper reasons without a code of their own become "speech_unavailable".
 */
#include "desktop/speech.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/utf8.hpp"
#include "chat/classify.hpp"
#include "chat/names.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"
#include "desktop/at_login.hpp"
#include "files/file_cache.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Compared whole and with case: "de-DE" is found, "de" and "de-de" are not.
constexpr std::string_view kRecognitionLanguages[] = {
    "en-US", "en-GB", "ru-RU", "uk-UA", "de-DE", "fr-FR", "es-ES", "it-IT", "pt-BR", "pt-PT", "pl-PL",
    "tr-TR", "ar-SA", "hi-IN", "ja-JP", "ko-KR", "zh-CN", "zh-TW", "vi-VN", "th-TH", "id-ID",
};

constexpr std::string_view kVoiceKinds[] = {"voice"};

// Every control character but the line feed removed (bytes that are not UTF-8 stay: the
// strict reader gives only UTF-8).
std::string without_controls(std::string_view text) {
  // A removed control leaves no blank behind: "one", a tab, "two" comes out as "onetwo", while a
  // line feed between them stays.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto c = utf8::next(text, i);
    if (!c) {
      out += text[at];
      // Sets the index by hand, so the loop gets past an undecodable byte wherever the failed
      // decoding left it.
      i = at + 1;
      continue;
    }
    if (*c != U'\n' && utf8::control(*c)) continue;
    out.append(text.substr(at, i - at));
  }
  return out;
}

// The reply object of a helper's line; none when the line is not one JSON object.
std::optional<json> reply_object(std::string_view line) {
  auto read = service::json_read(chat::values::trim_white(line));
  if (!read || !read->value.is_object()) return std::nullopt;
  // The move is spelled out because a member of a local is not moved by a plain return; without it
  // the whole reply would be copied.
  return std::move(read->value);
}

// Whether `ok` is the boolean true.
bool reply_ok(const json& reply) {
  const json& ok = chat::object_get(reply, "ok");
  // The type is tested first because get<bool>() throws on another type. A reply with "ok"
  // missing, 1 or "true" therefore counts as a failure.
  return ok.is_boolean() && ok.get<bool>();
}

// The `why` of a reply, "" when it is missing or not a text.
std::string why_of(const json& reply) { return chat::text_or(reply, "why"); }

// Removes the file when the guard ends.
struct RemoveAtEnd {
  // Must name the file where it is now: code that renames the file has to change this too. An
  // empty path removes nothing.
  fs::path path;
  ~RemoveAtEnd() {
    if (!path.empty()) files::file_remove_quietly(path);
  }
};

// Whether the plain copy at `path` has the shape of a recording the helper can take: 12 bytes
// to 25 MiB, "ftyp" at offset 4 (an MP4-family container).
bool recording_shape_ok(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::array<char, 12> head{};
  in.read(head.data(), head.size());
  // A file of 11 bytes or fewer ends the read early, which gcount shows, so the look at bytes 4 to
  // 7 below works on bytes really read.
  if (in.gcount() != static_cast<std::streamsize>(head.size())) return false;
  if (std::string_view(head.data() + 4, 4) != "ftyp") return false;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // The size means something only when `ec` is clear; on failure file_size gives the largest
  // possible value. A file of exactly the limit passes.
  return !ec && size <= kVoiceMostBytes;
}

// The helper's words for the plain copy of the voice message; the copy is gone afterwards.
Result<std::string> recognise(const DataLayout& layout, const files::AttachmentMeta& meta,
                              const std::vector<std::string>& context, const std::optional<std::string>& language,
                              const SpeechHelper& helper) {
  auto plain = files::attachment_open_plain(layout, meta);
  if (!plain) return fail(plain.error());
  // Set up before the first check, so each return from here on removes the decrypted copy,
  // failures included.
  RemoveAtEnd copy{*plain};
  if (!recording_shape_ok(copy.path)) return fail("not_playable");
  fs::path named = copy.path;
  // Replaces an extension that is there and adds one otherwise: "a.tmp" and "a" both become
  // "a.m4a".
  named.replace_extension("m4a");
  std::error_code ec;
  fs::rename(copy.path, named, ec);
  if (ec) return fail("not_playable");
  // Without this the guard would look for the old name and leave the renamed recording on the
  // disk.
  copy.path = named;

  json request = json::object();
  request["file"] = named.string();
  request["texts"] = context;
  const auto lang = recognition_language(language);
  // The key is present in either case; null stands for a language that was not given or is not in
  // the list.
  request["language"] = lang ? json(*lang) : json(nullptr);
  const auto punctuation = bundle_path("Resources/Punctuation/rupunct-small.bpm");
  request["punctuation"] = punctuation ? json(punctuation->string()) : json(nullptr);

  auto line = speech_helper_run(request, helper);
  if (!line) return fail(line.error());
  return voice_reply_read(*line);
}

// Stores the transcript on the message, under the history lock.
Status transcript_store(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                        std::string_view conversation, std::string_view message, std::string_view transcript) {
  // Held until the function returns, so that load, change and save are one step and no other
  // holder of this lock can save in between and have its change overwritten.
  auto held = messages::messenger_lock(messenger);
  auto loaded = messages::history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  // A missing or malformed list becomes an empty one, so the loop finds nothing and the answer is
  // "gone", with nothing saved.
  if (!history["messages"].is_array()) history["messages"] = json::array();
  for (json& record : history["messages"]) {
    if (!chat::record_has_id(record, message) || chat::text_or(record, "conversationId") != conversation) continue;
    // Replaces a transcript the record already had.
    record["transcript"] = chat::text_cut(chat::values::trim_white(transcript), kTranscriptChars);
    return messages::history_save(layout, keys, history, messenger.history);
  }
  // Reached when no record has both the id and the conversation, for example because the message
  // was deleted while the helper was running.
  return fail("gone");
}

}  // namespace

std::optional<std::string> recognition_language(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  if (std::find(std::begin(kRecognitionLanguages), std::end(kRecognitionLanguages), *language) ==
      std::end(kRecognitionLanguages)) {
    return std::nullopt;
  }
  return language;
}

std::vector<std::string> voice_context(const chat::History& history, std::string_view conversation) {
  // The text is pointed to, not copied, so `history` must stay unchanged until the result is
  // built.
  struct Kept {
    std::int64_t created;
    const std::string* text;
  };
  std::vector<Kept> kept;
  for (const json& record : chat::records_of(chat::object_get(history, "messages"))) {
    if (!record.is_object() || chat::text_or(record, "conversationId") != conversation) continue;
    // A message with an attachment or a sticker gives no context, even when it carries text as
    // well.
    if (!chat::object_get(record, "attachment").is_null() || !chat::object_get(record, "sticker").is_null()) continue;
    if (!chat::record_is_message(record)) continue;
    const std::string* text = chat::text_at(record, "text");
    if (text == nullptr || chat::values::blank(*text)) continue;
    kept.push_back(Kept{chat::int_or(record, "createdAt"), text});
  }
  // Oldest first; messages with the same time keep their order in the history.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.created < b.created; });
  // Picks the newest texts. With a limit of 5 and 12 kept, copying starts at index 7; with 3 kept
  // it starts at 0, where the bare unsigned subtraction would wrap round.
  const std::size_t from = kept.size() > kContextTexts ? kept.size() - kContextTexts : 0;
  std::vector<std::string> out;
  for (std::size_t i = from; i < kept.size(); ++i) out.push_back(chat::text_cut(*kept[i].text, kContextChars));
  return out;
}

Result<std::string> voice_reply_read(std::string_view line) {
  const auto reply = reply_object(line);
  if (!reply) return fail("speech_unavailable");
  if (reply_ok(*reply)) {
    const std::string cleaned = without_controls(chat::values::trim_white(chat::text_or(*reply, "text")));
    // Blanks left between removed controls are no words either.
    const std::string transcript = chat::text_cut(chat::values::trim_white(cleaned), kTranscriptChars);
    // Success without words, or with no "text" at all, ends here with the same code as the
    // helper's own "nothing".
    if (transcript.empty()) return fail("no_speech");
    return transcript;
  }
  const std::string why = why_of(*reply);
  if (why == "timed_out") return fail("speech_timed_out");
  if (why == "language") return fail("speech_language");
  if (why == "nothing") return fail("no_speech");
  if (why == "too_old") return fail("speech_too_old");
  return fail("speech_unavailable");
}

Result<std::string> translation_reply_read(std::string_view line) {
  const auto reply = reply_object(line);
  if (!reply) return fail("speech_unavailable");
  if (reply_ok(*reply)) {
    const std::string* text = chat::text_at(*reply, "text");
    if (text == nullptr) return fail("speech_unavailable");
    std::string translated = chat::text_cut(chat::values::trim_white(*text), kTranscriptChars);
    // An empty translation is an unusable answer, not a result: the text sent was not blank, so it
    // gets the same code as a missing "text".
    if (translated.empty()) return fail("speech_unavailable");
    return translated;
  }
  const std::string why = why_of(*reply);
  if (why == "same") return fail("translate_same");
  if (why == "too_old") return fail("speech_too_old");
  if (why == "language") return fail("translate_language");
  if (why == "unsupported") return fail("translate_unsupported");
  if (why == "not_installed") return fail("translate_not_installed");
  return fail("speech_unavailable");
}

Result<std::string> voice_text(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                               const std::shared_ptr<files::Transfers>& transfers, std::string_view conversation,
                               std::string_view message, std::uint64_t index,
                               const std::optional<std::string>& language, const SpeechHelper& helper) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  // The record, its kind, the claim of its fetch key (held to the end) and the download.
  auto fetched = files::attachment_fetch(messenger, layout, keys, transfers, conversation, message, index, kVoiceKinds,
                                         "not_playable");
  if (!fetched) return fail(fetched.error());

  std::vector<std::string> context;
  {
    auto held = messages::messenger_lock(messenger);
    // A history that cannot be loaded does not stop the recognition; it goes on with no context.
    // The block ends the lock before the helper starts, which may take long.
    if (auto loaded = messages::history_load(layout, keys, messenger.history)) context = voice_context(*loaded, conversation);
  }

  auto transcript = recognise(layout, fetched->meta, context, language, helper);
  if (!transcript) return transcript;
  if (auto stored = transcript_store(messenger, layout, keys, conversation, message, *transcript); !stored) {
    // The transcript is given back only once it is stored; when storing fails the caller gets that
    // error and the recognised words are lost.
    return fail(stored.error());
  }
  return transcript;
}

Result<std::string> translate_text(std::string_view text, std::string_view to, const SpeechHelper& helper) {
  const std::string cut = chat::text_cut(text, kTranslateChars);
  // Tested after the cut, so a text whose kept part is all blanks is refused even when words
  // follow beyond the limit. `to` is not checked here; the helper's answer tells whether it can be
  // used.
  if (chat::values::blank(cut)) return fail("translate_language");
  json request = json::object();
  request["translate"] = cut;
  request["to"] = std::string(to);
  auto line = speech_helper_run(request, helper);
  if (!line) return fail(line.error());
  return translation_reply_read(*line);
}

}  // namespace melvok_desktop::desktop
