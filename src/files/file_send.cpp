/*
 * Turns one `file_send` request into an uploaded attachment and a posted message. The command
 * reads the page's photo record first, then moves the arguments into a job on the blocking pool,
 * where the send check, the transfer claim, the upload and the message send follow one another, a
 * failure in one ending the request. What goes up is either the picked file from its own path or
 * the page's photo, decoded and written to a temporary file. `Picks` is shared state, so its lock
 * is taken briefly at the start and at the end, and is not held during the upload.
 */
#include "files/file_send.hpp"

#include <array>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/utf8.hpp"
#include "base/runtime.hpp"
#include "commands/args.hpp"
#include "files/file_names.hpp"
#include "files/image_mime.hpp"
#include "files/upload_front.hpp"
#include "messages/base64.hpp"
#include "messages/posting.hpp"
#include "messages/sending/file_send.hpp"
#include "messages/sending/files.hpp"
#include "messages/sending/send_check.hpp"

namespace melvok_desktop::files {
namespace {

using nlohmann::json;

// Applies to the decoded JPEG, not to its Base64 text, which is a third longer: 20,971,520 bytes
// make 27,962,028 characters.
constexpr std::size_t kPhotoMostBytes = 20'971'520;
constexpr std::uint64_t kPhotoMostSide = 4096;


// The current pick's path when its token is this one; the `Picks` lock is held only for the
// look-up.
Result<std::filesystem::path> current_pick_path(Picks& picks, std::string_view token) {
  std::lock_guard guard(picks.mutex);
  // A token replaced by a newer pick is refused just like no pick at all, so a late request cannot
  // send a different file than the one it names.
  if (!picks.current || picks.current->token != token) return fail("no_such_file");
  return std::filesystem::path(picks.current->path);
}

// The `error_code` overload keeps a failed removal from throwing; a file that is already gone is
// no error either.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A record's optional text: absent or null is none.
bool opt_text_read(const json& record, const char* key, std::optional<std::string>& out) {
  // False means a wrong type only. When the key is absent or null, `out` keeps what it held, which
  // is an empty optional for the records read here.
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A non-negative integer (a parsed text gives an unsigned number, a value built in code may
// give a signed one).
bool whole_read(const json& record, const char* key, std::uint64_t& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return false;
  // The sign is tested before the conversion, which would turn -1 into 18,446,744,073,709,551,615.
  // A fraction, even 3.0, has already failed the integer test above.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return false;
  out = it->get<std::uint64_t>();
  return true;
}

}  // namespace

// Checks presence and types only, in a fixed order, and reports the first complaint. Whether the
// text is a JPEG and the sides are in range is left to `photo_bytes`.
Result<PhotoMade> photo_made_read(std::string_view command, std::string_view key, const json& record) {
  auto refuse = [&](std::string complaint) { return fail(commands::argument_error_text(command, key, complaint)); };
  if (!record.is_object()) return refuse("expected an object");
  PhotoMade photo;
  auto jpeg = record.find("jpeg");
  if (jpeg == record.end() || !jpeg->is_string()) return refuse("`jpeg` must be a text");
  photo.jpeg = jpeg->get<std::string>();
  if (!opt_text_read(record, "thumb", photo.thumb)) return refuse("`thumb` must be a text or null");
  if (!whole_read(record, "w", photo.w)) return refuse("`w` must be a whole number");
  if (!whole_read(record, "h", photo.h)) return refuse("`h` must be a whole number");
  return photo;
}

// A side or length of 0 passes, since it stands for unknown, but the key itself must be there.
Result<VideoMade> video_made_read(std::string_view command, std::string_view key, const json& record) {
  auto refuse = [&](std::string complaint) { return fail(commands::argument_error_text(command, key, complaint)); };
  if (!record.is_object()) return refuse("expected an object");
  VideoMade video;
  if (!opt_text_read(record, "thumb", video.thumb)) return refuse("`thumb` must be a text or null");
  if (!whole_read(record, "w", video.w)) return refuse("`w` must be a whole number");
  if (!whole_read(record, "h", video.h)) return refuse("`h` must be a whole number");
  if (!whole_read(record, "seconds", video.seconds)) return refuse("`seconds` must be a whole number");
  return video;
}

// A last component that is not UTF-8 is dropped whole rather than repaired, and `file_name_safe`
// then gets an empty text to work from.
std::string picked_name(const std::filesystem::path& path) {
  std::string last = path.filename().string();
  if (!utf8::valid(last)) last.clear();
  return file_name_safe(last);
}

// Only the last extension is replaced: "trip.day1.png" gives "trip.day1.jpg", "scan" gives
// "scan.jpg" and ".png" gives ".jpg".
std::string photo_name(std::string_view name) {
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot)) + ".jpg";
}

Result<std::vector<std::uint8_t>> photo_bytes(const PhotoMade& photo) {
  auto bytes = messages::base64_strict(photo.jpeg);
  if (!bytes) return fail("not_a_picture");
  // The type is judged from the decoded bytes, so a PNG or WebP the page passes off as `jpeg` is
  // refused.
  const auto kind = image_mime_sniff(*bytes);
  if (!kind || *kind != "image/jpeg" || bytes->size() > kPhotoMostBytes) return fail("not_a_picture");
  // A side of 4096 passes and 4097 does not; 0, the field's default, is refused as well.
  if (photo.w < 1 || photo.w > kPhotoMostSide || photo.h < 1 || photo.h > kPhotoMostSide) return fail("not_a_picture");
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

Status file_send_prepare(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                         const std::shared_ptr<Transfers>& transfers, const std::shared_ptr<Picks>& picks,
                         const FileSendArgs& args) {
  if (layout.empty()) return fail("could not find the home folder");

  // A token is looked up even when a photo comes along: the pick then gives only the photo's name,
  // but it must still be current. A photo without a token is named from "photo.jpg", and a request
  // with neither has nothing to send.
  std::optional<std::filesystem::path> picked;
  std::string name;
  if (args.token) {
    auto path = current_pick_path(*picks, *args.token);
    if (!path) return fail(path.error());
    picked = std::move(*path);
    name = picked_name(*picked);
  } else if (args.photo) {
    name = file_name_safe("photo.jpg");
  } else {
    return fail("no_such_file");
  }

  // Runs before the claim and the upload, so a refused chat costs no transfer. Its result also
  // carries the chat timer handed to the upload below.
  auto timer = messages::send_allowed_check(messenger, layout, keys, args.conversation);
  if (!timer) return fail(timer.error());
  // For the chat id "abc" the key is "send/abc", the one the page gives to `transfer_state` and
  // `transfer_cancel`. The claim is a local of this function, so it is held through both the
  // upload and the message send.
  auto claim = transfer_claim(transfers, "send/" + args.conversation);
  if (!claim) return fail(claim.error());

  json record = json::object();
  // Starts as a failure because a value is needed before the branches; each branch that goes on
  // replaces it.
  Result<UploadedFile> uploaded = fail("no_such_file");
  if (!args.photo) {
    // A view-once message must be a photo.
    if (args.once) return fail("not_a_picture");
    // The type comes from the name alone; the file's bytes are not looked at here.
    const std::string_view mime = mime_of_name(name);
    record["mime"] = std::string(mime);
    record["name"] = name;
    // So that the receiving side keeps a picture or video sent this way as a file.
    if (mime.starts_with("image/") || mime.starts_with("video/")) record["file"] = true;
    // `picked` is set here: without a photo, the only way past the checks above is through the
    // token branch.
    uploaded = upload_limit_check(layout.root(), keys, args.conversation, *picked, chat_timer_of(*timer), claim->entry());
  } else {
    auto bytes = photo_bytes(*args.photo);
    if (!bytes) return fail(bytes.error());
    // The upload takes a path, so the decoded bytes have to go through a file first.
    auto temp = temp_bytes_write(layout.root(), *bytes);
    if (!temp) return fail(temp.error());
    uploaded = upload_limit_check(layout.root(), keys, args.conversation, *temp, chat_timer_of(*timer), claim->entry());
    // Removed before the upload's result is looked at, so a failed or cancelled upload does not
    // leave the photo behind.
    remove_quietly(*temp);
    record["mime"] = "image/jpeg";
    // The bytes are a JPEG whatever the pick was, so a pick named "beach.png" is sent as
    // "beach.jpg".
    record["name"] = photo_name(name);
    record["w"] = args.photo->w;
    record["h"] = args.photo->h;
    // A view-once photo carries no preview. For other photos a preview that does not pass the
    // check is left out and the photo is still sent.
    if (args.once) {
      record["once"] = true;
    } else if (auto thumb = messages::thumb_check(args.photo->thumb, true)) {
      record["thumb"] = *thumb;
    }
  }
  // Both branches meet here; past this point `uploaded` holds a value and may be dereferenced,
  // also in the clean-up below.
  if (!uploaded) return fail(uploaded.error());
  uploaded_fields_add(record, *uploaded);

  // The caption is measured by the message send, so one over 16,384 bytes is refused only
  // after the upload: the uploaded copy is then dropped from the cache and the pick stays for
  // another try. This order is the product's, kept as it is.
  const messages::ApiCtx api{layout.root(), keys};
  auto sent = messages::file_message_send(messenger, api, args.conversation, args.caption, record, args.reply, args.quote);
  if (!sent) {
    messages::file_remove(layout.root(), uploaded->id);
    return fail(sent.error());
  }
  // Whatever pick is current now goes: a pick made while this one was sending included.
  {
    std::lock_guard guard(picks->mutex);
    picks->current.reset();
  }
  return {};
}

boost::asio::awaitable<commands::Answer> cmd_file_send(commands::Ctx& cx, std::shared_ptr<messages::Messenger> m,
                                                       std::shared_ptr<Transfers> transfers, std::shared_ptr<Picks> picks,
                                                       std::string conversation, std::optional<std::string> token,
                                                       std::string caption, std::optional<nlohmann::json> photo,
                                                       std::optional<std::string> reply, std::optional<std::string> quote,
                                                       std::optional<bool> once) {
  FileSendArgs args;
  args.conversation = std::move(conversation);
  args.token = std::move(token);
  args.caption = std::move(caption);
  if (photo) {
    // Read before the job is made, so a malformed record is answered with the bridge's argument
    // error without using the blocking pool.
    auto made = photo_made_read(cx.command, "photo", *photo);
    if (!made) co_return fail(made.error());
    args.photo = std::move(*made);
  }
  args.reply = std::move(reply);
  args.quote = std::move(quote);
  args.once = once.value_or(false);
  // The job owns all it uses: shared pointers to the states, copies of the layout and keys, and
  // the moved arguments. It therefore does not reach back into `cx` from the pool's thread.
  auto job = [m = std::move(m), transfers = std::move(transfers), picks = std::move(picks), layout = cx.sv.layout,
              keys = cx.sv.keys, args = std::move(args)]() -> commands::Answer {
    Status sent = file_send_prepare(*m, layout, keys, transfers, picks, args);
    if (!sent) return fail(sent.error());
    return commands::Json(nullptr);
  };
  commands::Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

}  // namespace melvok_desktop::files
