/*
 * Answers the page's requests for a note, a voice message or a photo with the whole file as a
 * `data:` address. A command moves its arguments into a job for a worker thread; there
 * `media_fetch` brings the sealed file into the cache and hands its record to a reply function.
 * That function reads the decrypted copy into memory, checks by its content that it is what the
 * page can show, and encodes it. The plain copy is on disk only while it is being read.
 */
#include "files/file_replies.hpp"

#include <fstream>
#include <functional>
#include <system_error>

#include "base/runtime.hpp"
#include "files/file_cache.hpp"
#include "files/image_mime.hpp"
#include "messages/base64.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::files {
namespace fs = std::filesystem;
namespace {

// The plain copy of `meta` read whole when it is at most `most` bytes ("too_large" else); the
// copy is removed in every case.
Result<std::string> plain_bytes(const DataLayout& layout, const AttachmentMeta& meta, std::uint64_t most) {
  // When this fails there is no plain copy left to remove; from here on every way out removes it.
  auto plain = attachment_open_plain(layout, meta);
  if (!plain) return fail(plain.error());
  std::error_code ec;
  const auto size = fs::file_size(*plain, ec);
  // The size is checked before the buffer is made, so `most` also bounds the memory taken here.
  if (ec || size > most) {
    file_remove_quietly(*plain);
    return fail("too_large");
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::ifstream in(*plain, std::ios::binary);
  if (in) in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short read sets the stream's fail state, so a file that shrank in between is refused instead
  // of being padded with zeros.
  const bool whole = in && static_cast<std::size_t>(in.gcount()) == bytes.size();
  in.close();
  file_remove_quietly(*plain);
  if (!whole) return fail("the file could not be read");
  return bytes;
}

std::string data_url(std::string_view type, const std::string& bytes) {
  return "data:" + std::string(type) + ";base64," +
         messages::base64_text({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

using Reply = Result<std::string> (*)(const DataLayout&, const AttachmentMeta&);

// `kinds` and `refusal` are judged on the record before anything is downloaded, `reply` on the
// content afterwards.
Result<std::string> media_fetch(const FetchContext& cx, const std::shared_ptr<Transfers>& transfers,
                                std::string_view conversation, std::string_view message, std::uint64_t index,
                                std::span<const std::string_view> kinds, std::string_view refusal, Reply reply) {
  auto fetched = attachment_fetch(*cx.messenger, cx.layout, cx.keys, transfers, conversation, message, index, kinds, refusal);
  if (!fetched) return fail(std::move(fetched.error()));
  // `fetched` holds the claim until the reply is built, so a second request for the same
  // attachment is "busy" during decryption and encoding too, not just during the download.
  return reply(cx.layout, fetched->meta);
}

constexpr std::string_view kMediaKinds[] = {"note", "voice"};
constexpr std::string_view kPhotoKinds[] = {"photo"};

}  // namespace

Result<std::string> note_reply(const DataLayout& layout, const AttachmentMeta& meta) {
  auto bytes = plain_bytes(layout, meta, kMediaMostBytes);
  if (!bytes) return fail(bytes.error());
  // An MP4 file opens with a box whose four-byte length is followed by the type "ftyp" at offset
  // 4. The length test comes first, so `compare` never starts past the end.
  if (bytes->size() < 12 || bytes->compare(4, 4, "ftyp") != 0) return fail("not_playable");
  // Both kinds share the same container, so the bytes checked above do not tell them apart; the
  // record's kind does.
  return data_url(meta.kind == "note" ? "video/mp4" : "audio/mp4", *bytes);
}

Result<std::string> photo_reply(const DataLayout& layout, const AttachmentMeta& meta) {
  auto bytes = plain_bytes(layout, meta, kPhotoMostBytes);
  if (!bytes) return fail(bytes.error());
  const auto type = image_mime_sniff({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  // The type comes from the bytes, not from the record. HEIC is refused even though the sniffer
  // knows it.
  if (!type || *type == "image/heic") return fail("not_a_picture");
  return data_url(*type, *bytes);
}

Result<std::string> file_media(const FetchContext& cx, const std::shared_ptr<Transfers>& transfers,
                               std::string_view conversation, std::string_view message, std::uint64_t index) {
  return media_fetch(cx, transfers, conversation, message, index, kMediaKinds, "not_playable", &note_reply);
}

Result<std::string> file_photo(const FetchContext& cx, const std::shared_ptr<Transfers>& transfers,
                               std::string_view conversation, std::string_view message, std::uint64_t index) {
  return media_fetch(cx, transfers, conversation, message, index, kPhotoKinds, "not_a_picture", &photo_reply);
}

}  // namespace melvok_desktop::files

namespace melvok_desktop::files {
namespace {

using FetchFn = Result<std::string> (*)(const FetchContext&, const std::shared_ptr<Transfers>&, std::string_view,
                                        std::string_view, std::uint64_t);

boost::asio::awaitable<commands::Answer> fetch_on_worker(commands::Ctx& cx, FetchFn fetch,
                                                         commands::Sp<Transfers> transfers, std::string conversation,
                                                         std::string message, std::uint64_t index) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  // The job owns all it needs and does not capture `cx`, since it runs on another thread. The
  // fetch function gets views of the captured strings, which live as long as the job.
  auto job = [fetch, m = messages::messenger_state(*cx.sv.states), transfers = std::move(transfers), layout = *layout, keys = cx.sv.keys,
              conversation = std::move(conversation), message = std::move(message), index]() -> commands::Answer {
    // The context gets only a bare pointer to the messenger; the captured `m` stays in place for
    // the whole call.
    const FetchContext context{m.get(), layout, keys};
    auto url = fetch(context, transfers, conversation, message, index);
    if (!url) return fail(url.error());
    return commands::Json(std::move(*url));
  };
  // The download and the decryption block, so they run on a worker while this coroutine is
  // suspended.
  commands::Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

}  // namespace

boost::asio::awaitable<commands::Answer> cmd_file_media(commands::Ctx& cx,
                                                        commands::Sp<Transfers> transfers, std::string conversation,
                                                        std::string message, std::uint64_t index) {
  // Not a coroutine itself: it passes on the awaitable of `fetch_on_worker`, whose frame takes
  // over the moved strings. `cx` goes by reference and has to live until that awaitable has
  // finished.
  return fetch_on_worker(cx, &file_media, std::move(transfers), std::move(conversation),
                         std::move(message), index);
}

boost::asio::awaitable<commands::Answer> cmd_file_photo(commands::Ctx& cx,
                                                        commands::Sp<Transfers> transfers, std::string conversation,
                                                        std::string message, std::uint64_t index) {
  return fetch_on_worker(cx, &file_photo, std::move(transfers), std::move(conversation),
                         std::move(message), index);
}

}  // namespace melvok_desktop::files
