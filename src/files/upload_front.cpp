/*
 * Turns a recording held as Base64 text into a sent chat message, and checks and starts uploads of
 * files already on disk. The page's command is parsed into a `Recorded`, then a blocking worker
 * decodes it, writes it to a temporary file, uploads that through `upload_limit_check` and sends a
 * message built from the returned id, key and hash. Each step returns early with its error text,
 * and the step that made a temporary file or container also removes it. The transfer claim is
 * taken before the upload and held until the message send has returned.
 */
#include "files/upload_front.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "chat/ids.hpp"
#include "base/runtime.hpp"
#include "commands/args.hpp"
#include "files/file_cache.hpp"
#include "messages/base64.hpp"
#include "messages/posting.hpp"
#include "messages/sending/file_send.hpp"
#include "messages/sending/files.hpp"
#include "messages/sending/send_check.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::files {
namespace {

using nlohmann::json;

// 50 MiB for a video note and 20 MiB for a voice note, counted on the decoded recording before it
// is sealed. Both limits are inclusive.
constexpr std::uint64_t kVideoNoteMostBytes = 52'428'800;
constexpr std::uint64_t kVoiceNoteMostBytes = 20'971'520;
constexpr std::uint64_t kVideoNoteMostSeconds = 60;
constexpr std::uint64_t kVoiceNoteMostSeconds = 600;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The error is dropped because this runs as cleanup, where the caller already has a result to
// report. A path that was never created counts as success.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The four letters at offset 4 are the file type box that opens an MP4 or M4A file, so only the
// container is recognised, not the codec. The length test must come first, since it keeps the
// indexing in range. A voice note of 600 seconds passes; one of 0 or 601 is refused.
bool recording_fits(const Recorded& note, const melvok_crypto::Bytes& bytes) {
  if (bytes.size() < 12) return false;
  if (bytes[4] != 'f' || bytes[5] != 't' || bytes[6] != 'y' || bytes[7] != 'p') return false;
  if (bytes.size() > (note.video ? kVideoNoteMostBytes : kVoiceNoteMostBytes)) return false;
  return note.seconds >= 1 && note.seconds <= (note.video ? kVideoNoteMostSeconds : kVoiceNoteMostSeconds);
}

}  // namespace

// Capping before the cast keeps a huge timer from turning negative; anything above the signed
// maximum becomes that maximum.
std::int64_t chat_timer_of(std::uint64_t seconds) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::int64_t>::max()));
}

void uploaded_fields_add(json& record, const UploadedFile& uploaded) {
  record["id"] = uploaded.id;
  record["key"] = messages::base64_text(uploaded.key);
  record["sha256"] = messages::base64_text(uploaded.sha256);
  record["size"] = uploaded.size;
}

Result<UploadedFile> upload_limit_check(const std::filesystem::path& data_dir, const service::KeyStore& keys,
                                        std::string_view conversation, const std::filesystem::path& source,
                                        std::int64_t chat_timer, TransferEntry& entry) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(source, error);
  if (error) return fail("no_such_file");
  if (size == 0) return fail("empty_file");

  service::RequestMaker limits = [](const std::string& token) { return messages::attachment_limits_request(token); };
  auto answer = service::api_send(data_dir, keys, limits);
  if (!answer) return fail(answer.error());
  if (answer->status != 200) {
    return fail("the server did not say how large a file may be (" + std::to_string(answer->status) + ")");
  }
  auto body = service::api_answer(*answer);
  if (!body) return fail(body.error());
  std::optional<std::uint64_t> most;
  if (body->is_object()) {
    auto it = body->find("maxFileBytes");
    if (it != body->end() && it->is_number_unsigned()) most = it->get<std::uint64_t>();
    // The JSON library keeps signed and unsigned integers apart, so a non-negative value stored as
    // signed is accepted here too. A negative number, a fraction or a text leaves `most` empty and
    // ends in the error below.
    if (it != body->end() && it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() >= 0) {
      most = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  if (!most) return fail("the server did not say how large a file may be");
  // The source size is compared, not the sealed one, and the limit itself is allowed: with a limit
  // of 1000, a file of 1000 bytes passes and one of 1001 gives "too_large 1000".
  if (size > *most) return fail("too_large " + std::to_string(*most));

  auto tmp = private_dir(data_dir, "tmp");
  if (!tmp) return fail(tmp.error());
  auto name = chat::random_uuid();
  if (!name) return fail(name.error());

  UploadRequest request;
  request.source = source;
  request.temp = *tmp / (*name + ".sealed");
  // A borrowed pointer: the entry has to outlive the blocking `attachment_upload` call, which
  // holds here because the caller owns it.
  request.entry = &entry;
  request.conversation = std::string(conversation);
  request.chat_timer = chat_timer;
  request.data_dir = data_dir;
  request.keys = keys;
  request.max_file_bytes = *most;
  request.source_size = size;
  auto uploaded = attachment_upload(request);
  if (!uploaded) {
    remove_quietly(request.temp);
    return fail(uploaded.error());
  }
  return uploaded;
}

// On success the file belongs to the caller, who must remove it. Empty input skips the loop and
// gives an empty file.
Result<std::filesystem::path> temp_bytes_write(const std::filesystem::path& data_dir, std::span<const std::uint8_t> bytes) {
  auto tmp = private_dir(data_dir, "tmp");
  if (!tmp) return fail(tmp.error());
  auto name = chat::random_uuid();
  if (!name) return fail(name.error());
  const std::filesystem::path path = *tmp / *name;
  auto file = file_create_private(path);
  if (!file) return fail(file.error());
  // From here the descriptor is closed by hand, so every way out of this function has to close it.
  const int fd = file->release();
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take only part of the bytes: of 10 it may take 6, and the next turn starts at
    // offset 6. An interrupted call is repeated, and a result of 0 is treated as an I/O error so
    // that the loop cannot spin.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is taken first because closing and removing can overwrite `errno`.
      const std::string text = system_text(n < 0 ? errno : EIO);
      ::close(fd);
      remove_quietly(path);
      return fail(text);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so the file counts as written only once
  // this succeeds.
  if (::close(fd) != 0) {
    const std::string text = system_text(errno);
    remove_quietly(path);
    return fail(text);
  }
  return path;
}

Result<Recorded> recorded_read(std::string_view command, std::string_view key, const json& record) {
  auto refuse = [&](std::string complaint) { return fail(commands::argument_error_text(command, key, complaint)); };
  if (!record.is_object()) return refuse("expected an object");
  Recorded note;
  auto data = record.find("data");
  if (data == record.end() || !data->is_string()) return refuse("`data` must be a text");
  note.data = data->get<std::string>();
  auto thumb = record.find("thumb");
  if (thumb != record.end() && !thumb->is_null()) {
    if (!thumb->is_string()) return refuse("`thumb` must be a text or null");
    note.thumb = thumb->get<std::string>();
  }
  auto seconds = record.find("seconds");
  // Refusing negatives here keeps the unsigned read below from wrapping. Zero passes as a whole
  // number and is turned down later by `recording_fits`.
  if (seconds == record.end() || !seconds->is_number_integer() ||
      (!seconds->is_number_unsigned() && seconds->get<std::int64_t>() < 0)) {
    return refuse("`seconds` must be a whole number");
  }
  note.seconds = seconds->get<std::uint64_t>();
  auto video = record.find("video");
  if (video == record.end() || !video->is_boolean()) return refuse("`video` must be true or false");
  note.video = video->get<bool>();
  return note;
}

json recorded_record(const Recorded& note, const UploadedFile& uploaded) {
  json record = json::object();
  record["mime"] = note.video ? "video/mp4" : "audio/mp4";
  record["name"] = note.video ? "video.mp4" : "voice.m4a";
  record["codec"] = note.video ? "avc-aac" : "aac-lc";
  if (note.video) {
    record["round"] = true;
    record["w"] = 480;
    record["h"] = 480;
  }
  record["dur"] = note.seconds;
  // A voice note never carries a picture, whatever the page sent.
  if (auto thumb = messages::thumb_check(note.thumb, note.video)) record["thumb"] = *thumb;
  uploaded_fields_add(record, uploaded);
  return record;
}

Status recorded_note_send(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                          const std::shared_ptr<Transfers>& transfers, const Recorded& note,
                          std::string_view conversation, const std::optional<std::string>& reply,
                          const std::optional<std::string>& quote) {
  if (layout.empty()) return fail("could not find the home folder");
  // Decoding and the recording check need no network, so a bad note is refused before the send
  // check, the claim and any file.
  auto bytes = messages::base64_strict(note.data);
  if (!bytes || !recording_fits(note, *bytes)) return fail("not_a_recording");

  auto timer = messages::send_allowed_check(messenger, layout, keys, conversation);
  if (!timer) return fail(timer.error());
  // The key is per conversation, so sends into different chats do not block each other. `claim`
  // lives to the end of the function and so covers the message send as well.
  auto claim = transfer_claim(transfers, "send/" + std::string(conversation));
  if (!claim) return fail(claim.error());

  auto temp = temp_bytes_write(layout.root(), *bytes);
  // The decoded copy is now on disk, so its memory is given up before the long upload.
  bytes->clear();
  bytes->shrink_to_fit();
  if (!temp) return fail(temp.error());
  auto uploaded = upload_limit_check(layout.root(), keys, conversation, *temp, chat_timer_of(*timer), claim->entry());
  // Removed before the result is looked at, so the unsealed recording goes whether the upload
  // worked or not.
  remove_quietly(*temp);
  if (!uploaded) return fail(uploaded.error());

  const json record = recorded_record(note, *uploaded);
  const messages::ApiCtx api{layout.root(), keys};
  auto sent = messages::file_message_send(messenger, api, conversation, record["name"].get<std::string>(), record,
                                          reply, quote);
  if (!sent) {
    messages::file_remove(layout.root(), uploaded->id);
    return fail(sent.error());
  }
  return {};
}

boost::asio::awaitable<commands::Answer> cmd_recorded_send(commands::Ctx& cx, std::shared_ptr<messages::Messenger> m,
                                                           std::shared_ptr<Transfers> transfers, std::string conversation,
                                                           nlohmann::json recorded, std::optional<std::string> reply,
                                                           std::optional<std::string> quote) {
  auto note = recorded_read(cx.command, "recorded", recorded);
  if (!note) co_return fail(note.error());
  // The job runs on another thread and therefore owns its values: the arguments are moved in, the
  // layout and keys copied from the context.
  auto job = [m = std::move(m), transfers = std::move(transfers), layout = cx.sv.layout, keys = cx.sv.keys,
              note = std::move(*note), conversation = std::move(conversation), reply = std::move(reply),
              quote = std::move(quote)]() -> commands::Answer {
    Status sent = recorded_note_send(*m, layout, keys, transfers, note, conversation, reply, quote);
    if (!sent) return fail(sent.error());
    return commands::Json(nullptr);
  };
  commands::Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

}  // namespace melvok_desktop::files
