// `file_drag_out`: a photo of a chat dragged out of the window as a real file. The plain copy
// is written into a fresh private folder of its own under `dragout`, the native drag starts on
// the main thread, and the folder goes a moment after the drag has ended.
#include <system_error>

#include "files/attachment_meta.hpp"
#include "files/dragout.hpp"
#include "files/file_cache.hpp"
#include "files/saving.hpp"
#include "files/transfers.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "messages/messenger.hpp"
#include "base/runtime.hpp"
#include "commands/args.hpp"
#include "shell/app.hpp"

namespace melvok_desktop::files {
namespace fs = std::filesystem;

namespace {

void folder_remove_now(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

Status dragout_prepare(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                       std::string_view conversation, std::string_view message, std::uint64_t index,
                       std::string_view thumb, const std::string& label, const DragoutStart& start) {
  // The record's key is zeroed when `meta` goes, on every path.
  auto meta = attachment_meta(messenger, layout, keys, conversation, message, index);
  if (!meta) return fail(std::move(meta.error()));
  if (meta->kind != "photo") return fail("not_a_picture");
  const std::string name = dragout_name(*meta, std::nullopt);

  auto folder = dragout_folder_make(layout);
  if (!folder) return fail(std::move(folder.error()));
  if (!dragout_name_ok(name)) {
    folder_remove_now(*folder);
    return fail("bad_name");
  }
  const fs::path target = *folder / name;

  // Nobody watches this download's progress: the entry is the command's own.
  TransferEntry progress;
  if (auto fetched = attachment_download(layout, keys, *meta, progress); !fetched) {
    folder_remove_now(*folder);
    return fail(std::move(fetched.error()));
  }
  const fs::path sealed = files_path(layout.root(), meta->id);
  if (!melvok_crypto::attachment_open(sealed, target, meta->key, meta->sha256)) {
    // The cached file did not pass: it goes, so that the next drag fetches it afresh.
    file_remove_quietly(sealed);
    file_remove_quietly(target);
    folder_remove_now(*folder);
    return fail("damaged");
  }

  shell::DragJob job;
  job.label = label;
  job.file = target.string();
  job.folder = folder->string();
  job.icon = dragout_icon_bytes(thumb);
  job.ended = [](const std::string& ended_folder, bool failed) { dragout_end(ended_folder, failed); };
  auto begun = start(std::move(job));
  if (!begun) {
    dragout_hold_spawn(*folder, std::chrono::seconds(0));
    return fail(std::move(begun.error()));
  }
  return {};
}

boost::asio::awaitable<commands::Answer> cmd_file_drag_out(commands::Ctx& cx, std::string conversation,
                                                           std::string message, std::uint64_t index,
                                                           std::string thumb) {
  auto messenger = cx.sv.states->try_state<messages::Messenger>();
  if (!messenger) co_return fail(commands::state_error_text(cx.command, "m"));
  auto layout = cx.layout();
  if (!layout) co_return fail(std::move(layout.error()));
  shell::App* app = cx.sv.app;
  if (app == nullptr) co_return fail("no window to drag from");
  auto job = [messenger, layout = *layout, keys = cx.sv.keys, conversation = std::move(conversation),
              message = std::move(message), index, thumb = std::move(thumb), label = cx.request.label,
              app]() -> commands::Answer {
    auto done = dragout_prepare(*messenger, layout, keys, conversation, message, index, thumb, label,
                                [app](shell::DragJob drag) { return shell::drag_out_run(*app, std::move(drag)); });
    if (!done) return fail(std::move(done.error()));
    return commands::Json(nullptr);
  };
  commands::Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

}  // namespace melvok_desktop::files
