/*
 * Sends several picked files as one album message. `cmd_album_send` reads the items and hands the
 * work to `run_blocking`; there `album_prepare` checks that the conversation may be sent to,
 * claims the transfer and uploads the items one after another. Each upload yields a record, and
 * the records together make one message body. The picks come from the shared `Several`, which is
 * emptied only once the message is sent, so a failed album leaves them in place.
 */
#include "files/albums.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "base/runtime.hpp"
#include "commands/args.hpp"
#include "files/upload_front.hpp"
#include "messages/sending/files.hpp"
#include "messages/sending/message_send.hpp"
#include "messages/sending/reply_ref.hpp"
#include "messages/sending/send_check.hpp"

namespace melvok_desktop::files {
namespace {

using nlohmann::json;

// A video's size or length outside these limits is left out of its record; the video is still
// sent.
constexpr std::uint64_t kVideoMostSide = 16'384;
constexpr std::uint64_t kVideoMostSeconds = 86'400;

// The path of the first several pick with this token; the `Several` lock is held only for
// the look-up, which copies the path.
Result<std::filesystem::path> several_path(Several& several, std::string_view token) {
  std::lock_guard guard(several.mutex);
  for (const auto& item : several.items) {
    if (item.token == token) return std::filesystem::path(item.path);
  }
  return fail("no_such_file");
}

// A file that is already gone or cannot be removed is no reason to fail, so the error is taken and
// dropped.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The cached copies of the items uploaded so far go when the album fails; what the file store
// holds is left alone.
struct UploadedSoFar {
  std::filesystem::path data_dir;
  std::vector<std::string> ids;
  // Set once the message is sent; from then on the destructor leaves the copies alone.
  bool keep = false;
  ~UploadedSoFar() {
    if (keep) return;
    for (const auto& id : ids) messages::file_remove(data_dir, id);
  }
};

Result<json> item_record(const DataLayout& layout, const service::KeyStore& keys, std::string_view conversation,
                         std::int64_t timer, TransferEntry& entry, Several& several, const AlbumItem& item) {
  // The token is resolved before anything else, so an unknown one ends the item before any upload.
  auto path = several_path(several, item.token);
  if (!path) return fail(path.error());
  const std::string name = picked_name(*path);
  json record = json::object();
  // Starts as a failure only to have a value; a branch below replaces it or returns.
  Result<UploadedFile> uploaded = fail("not_a_picture");
  if (item.photo) {
    // For a photo the made picture is uploaded, not the picked file, whose path gives only the
    // name. The bytes pass through a temporary file because the upload reads from a path.
    auto bytes = photo_bytes(*item.photo);
    if (!bytes) return fail(bytes.error());
    auto temp = temp_bytes_write(layout.root(), *bytes);
    if (!temp) return fail(temp.error());
    uploaded = upload_limit_check(layout.root(), keys, conversation, *temp, timer, entry);
    // Removed before the upload's result is looked at, so a refused upload leaves no temporary
    // file either.
    remove_quietly(*temp);
    if (!uploaded) return fail(uploaded.error());
    record["mime"] = "image/jpeg";
    record["name"] = photo_name(name);
    record["w"] = item.photo->w;
    record["h"] = item.photo->h;
    // A thumbnail that fails its check is left out, and the item goes on without it.
    if (auto thumb = messages::thumb_check(item.photo->thumb, true)) record["thumb"] = *thumb;
  } else if (item.video) {
    const std::string_view mime = mime_of_name(name);
    // The kind is judged by the file's name alone; its content is not opened for this.
    if (mime != "video/mp4" && mime != "video/quicktime") return fail("not_a_picture");
    record["mime"] = std::string(mime);
    record["name"] = name;
    const VideoMade& video = *item.video;
    // Width and height go in together or not at all: 1920 by 0 records neither.
    if (video.w >= 1 && video.w <= kVideoMostSide && video.h >= 1 && video.h <= kVideoMostSide) {
      record["w"] = video.w;
      record["h"] = video.h;
    }
    if (video.seconds >= 1 && video.seconds <= kVideoMostSeconds) record["dur"] = video.seconds;
    if (auto thumb = messages::thumb_check(video.thumb, true)) record["thumb"] = *thumb;
    // Sealed straight from the picked file: no plain copy is made.
    uploaded = upload_limit_check(layout.root(), keys, conversation, *path, timer, entry);
    if (!uploaded) return fail(uploaded.error());
  } else {
    return fail("not_a_picture");
  }
  // Adds what the upload returned, among it the `id` that `album_prepare` reads from the finished
  // record.
  uploaded_fields_add(record, *uploaded);
  return record;
}

}  // namespace

// Reads the whole list or refuses it at the first bad item. A null `photo` or `video` counts as
// absent. An item with neither passes here and is refused in `item_record`, which takes the photo
// when both are given; an empty list passes too and is refused in `album_prepare`.
Result<std::vector<AlbumItem>> album_items_read(std::string_view command, std::string_view key, const json& items) {
  auto refuse = [&](std::string complaint) { return fail(commands::argument_error_text(command, key, complaint)); };
  if (!items.is_array()) return refuse("expected a list of items");
  std::vector<AlbumItem> out;
  for (const json& entry : items) {
    if (!entry.is_object()) return refuse("an item must be an object");
    AlbumItem item;
    auto token = entry.find("token");
    if (token == entry.end() || !token->is_string()) return refuse("an item's `token` must be a text");
    item.token = token->get<std::string>();
    auto photo = entry.find("photo");
    if (photo != entry.end() && !photo->is_null()) {
      auto made = photo_made_read(command, key, *photo);
      if (!made) return fail(made.error());
      item.photo = std::move(*made);
    }
    auto video = entry.find("video");
    if (video != entry.end() && !video->is_null()) {
      auto made = video_made_read(command, key, *video);
      if (!made) return fail(made.error());
      item.video = std::move(*made);
    }
    out.push_back(std::move(item));
  }
  return out;
}

Result<json> album_body_build(const std::vector<json>& records, std::string_view caption,
                              const std::optional<std::string>& reply, const std::optional<std::string>& quote,
                              const chat::History& history, std::string_view conversation, std::int64_t now) {
  auto text = messages::caption_take(caption);
  if (!text) return fail(text.error());
  if (records.empty() || records.size() > kAlbumMostItems) return fail("nothing to send");
  json body = json::object();
  body["v"] = 1;
  body["type"] = "file";
  body["text"] = *text;
  body["file"] = records.front();
  // `file` holds the first record in every album, and `files` repeats the full list only from two
  // on: three records give `file` the first and `files` all three, while a single one has no
  // `files`.
  if (records.size() > 1) body["files"] = records;
  // A quote counts only together with a reply; without one it is not used.
  if (reply) {
    auto made = messages::reply_ref_build(history, conversation, *reply, quote, now);
    if (!made) return fail(made.error());
    body["replyTo"] = std::move(*made);
  }
  return body;
}

Status album_message_send(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                          std::string_view conversation, const std::vector<json>& records, std::string_view caption,
                          const std::optional<std::string>& reply, const std::optional<std::string>& quote) {
  // The caption and the count are checked before `message_send` is entered, so a bad album does
  // not get as far as the builder.
  auto text = messages::caption_take(caption);
  if (!text || records.empty() || records.size() > kAlbumMostItems) return fail("nothing to send");
  const std::string chat_id(conversation);
  // The builder refers to this function's locals and arguments, so it may only be called before
  // `message_send` returns.
  auto builder = [&](chat::History& history, std::int64_t now, const std::string&) -> Result<json> {
    return album_body_build(records, *text, reply, quote, history, chat_id, now);
  };
  return messages::message_send(messenger, layout, keys, chat_id, "msg", builder, std::nullopt);
}

Status album_prepare(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                     const std::shared_ptr<Transfers>& transfers, const std::shared_ptr<Several>& several,
                     std::string_view conversation, const std::vector<AlbumItem>& items, std::string_view caption,
                     const std::optional<std::string>& reply, const std::optional<std::string>& quote) {
  if (layout.empty()) return fail("could not find the home folder");
  if (items.empty() || items.size() > kAlbumMostItems) return fail("nothing to send");
  // Asked before the claim and the uploads, so a conversation that cannot be sent to costs no
  // transfer. The answer also carries the timer that each upload is given.
  auto timer = messages::send_allowed_check(messenger, layout, keys, conversation);
  if (!timer) return fail(timer.error());
  // The claim is named after the conversation, "send/c1" for "c1", and is held until this function
  // returns, through all uploads and the send.
  auto claim = transfer_claim(transfers, "send/" + std::string(conversation));
  if (!claim) return fail(claim.error());

  // Stands before the loop so that every later return passes its destructor: when the third of
  // five items fails, the cached copies of the first two are removed.
  UploadedSoFar uploaded{layout.root(), {}};
  std::vector<json> records;
  for (const AlbumItem& item : items) {
    auto record = item_record(layout, keys, conversation, chat_timer_of(*timer), claim->entry(), *several, item);
    if (!record) return fail(record.error());
    // The id is noted before the record is moved away, since a moved-from record no longer holds
    // it.
    uploaded.ids.push_back((*record)["id"].get<std::string>());
    records.push_back(std::move(*record));
  }
  auto sent = album_message_send(messenger, layout, keys, conversation, records, caption, reply, quote);
  if (!sent) return fail(sent.error());
  uploaded.keep = true;
  {
    std::lock_guard guard(several->mutex);
    several->items.clear();
  }
  return {};
}

boost::asio::awaitable<commands::Answer> cmd_album_send(commands::Ctx& cx, std::shared_ptr<messages::Messenger> m,
                                                        std::shared_ptr<Transfers> transfers,
                                                        std::shared_ptr<Several> several, std::string conversation,
                                                        nlohmann::json items, std::string caption,
                                                        std::optional<std::string> reply,
                                                        std::optional<std::string> quote) {
  auto list = album_items_read(cx.command, "items", items);
  if (!list) co_return fail(list.error());
  // The job owns all it uses: the arguments are moved in, and the layout and keys are copied out
  // of `cx`. It therefore needs nothing from this coroutine's frame while it runs.
  auto job = [m = std::move(m), transfers = std::move(transfers), several = std::move(several), layout = cx.sv.layout,
              keys = cx.sv.keys, list = std::move(*list), conversation = std::move(conversation),
              caption = std::move(caption), reply = std::move(reply), quote = std::move(quote)]() -> commands::Answer {
    Status sent = album_prepare(*m, layout, keys, transfers, several, conversation, list, caption, reply, quote);
    if (!sent) return fail(sent.error());
    return commands::Json(nullptr);
  };
  commands::Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

}  // namespace melvok_desktop::files
