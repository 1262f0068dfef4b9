/*
 * Ties the page's command names to their handlers and registers the shared states these work on. A
 * row lists the states and arguments in the order of its handler's parameters, after the context;
 * `at_once` rows take handlers that return an answer directly, `task` rows take coroutines. The
 * small handlers defined here look into or reset one state under that state's own mutex, while the
 * longer work comes from the neighbouring modules. The messenger, which some rows also take, is
 * not among the states registered here.
 */
#include "files/files_commands.hpp"

#include "commands/waits.hpp"
#include "files/albums.hpp"
#include "files/clipboard.hpp"
#include "files/dragout.hpp"
#include "files/file_replies.hpp"
#include "files/file_send.hpp"
#include "files/media_open.hpp"
#include "files/pick_commands.hpp"
#include "files/saving.hpp"
#include "files/transfers.hpp"
#include "files/upload_front.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::files {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;
using STransfers = State<Transfers, "transfers">;
using SPicks = State<Picks, "picks">;
using SDrops = State<Drops, "drops">;
using SPlaying = State<Playing, "playing">;
using SSeveral = State<Several, "several">;

// Once the pick is gone, a `file_send` with its token gets "no_such_file". A send that has already
// looked its path up works on its own copy and goes on.
Answer cmd_pick_drop(Ctx&, Sp<Picks> picks) {
  std::lock_guard guard(picks->mutex);
  picks->current.reset();
  return Json(nullptr);
}

// Answers null for a key with no running transfer, else [done, total], such as [512, 2048]. The
// entry is shared out under the lock and its atomic counters are read after it, so it stays alive
// even if it leaves the map meanwhile.
Answer cmd_transfer_state(Ctx&, Sp<Transfers> transfers, std::string key) {
  std::shared_ptr<TransferEntry> entry;
  {
    std::lock_guard guard(transfers->mutex);
    auto it = transfers->running.find(key);
    if (it == transfers->running.end()) return Json(nullptr);
    entry = it->second;
  }
  if (!entry) return Json(nullptr);
  Json out = Json::array();
  out.push_back(entry->done.load());
  out.push_back(entry->total.load());
  return out;
}

// Only raises the entry's flag; it neither waits for the transfer to stop nor takes it out of the
// map. An unknown key is answered with null too, so a cancel that comes after the end does no
// harm.
Answer cmd_transfer_cancel(Ctx&, Sp<Transfers> transfers, std::string key) {
  std::lock_guard guard(transfers->mutex);
  auto it = transfers->running.find(key);
  if (it != transfers->running.end() && it->second) it->second->cancelled.store(true);
  return Json(nullptr);
}

// Lets go of this state's hold on the video. The bytes are behind a shared pointer, so they are
// freed once no reader holds them any longer.
Answer cmd_media_close(Ctx&, Sp<Playing> playing) {
  std::lock_guard guard(playing->mutex);
  playing->entry.reset();
  return Json(nullptr);
}

Answer cmd_several_drop(Ctx&, Sp<Several> several) {
  std::lock_guard guard(several->mutex);
  several->items.clear();
  return Json(nullptr);
}

// The oldest queued drop event, waiting without a bound for one to come.
boost::asio::awaitable<Answer> cmd_drop_wait(Ctx&, Sp<Drops> drops) {
  for (;;) {
    std::uint64_t generation = 0;
    {
      std::lock_guard guard(drops->mutex);
      if (!drops->queue.empty()) {
        // Moved out and popped under one lock, so an event goes to a single waiting call.
        DropNews news = std::move(drops->queue.front());
        drops->queue.pop_front();
        co_return Json(drop_news_json(news));
      }
      // Read under the same lock as the empty check, so the number belongs to the queue as it was
      // seen. Read later, it could already count a drop that this call has not noticed.
      generation = drops->notifier.generation();
    }
    // The lock's scope has ended, as a mutex must not be held across a suspension. Whatever ends
    // the wait, the loop looks at the queue again, so a wake without an event just starts another
    // round.
    co_await drops->notifier.wait(generation, scaled(kWakeSlice));
  }
}

// Hooks of the page's check runs; an ordinary run has none of them.
Answer cmd_test_attach(Ctx&, Sp<Picks>, std::string) { return fail("not a check's run"); }
Answer cmd_test_drop(Ctx&, Sp<Picks>, Sp<Drops>, TextList) { return Json(nullptr); }
Answer cmd_test_files_pick(Ctx&, Sp<Several>, TextList) { return fail("not here"); }

// clang-format off
const Command kRows[] = {
    {"drop_wait", task<&cmd_drop_wait, SDrops>()},
    {"media_close", at_once<&cmd_media_close, SPlaying>()},
    {"pick_drop", at_once<&cmd_pick_drop, SPicks>()},
    {"several_drop", at_once<&cmd_several_drop, SSeveral>()},
    {"test_attach", at_once<&cmd_test_attach, SPicks, Text<"path">>()},
    {"test_drop", at_once<&cmd_test_drop, SPicks, SDrops, Texts<"paths">>()},
    {"test_files_pick", at_once<&cmd_test_files_pick, SSeveral, Texts<"paths">>()},
    {"transfer_cancel", at_once<&cmd_transfer_cancel, STransfers, Text<"key">>()},
    {"transfer_state", at_once<&cmd_transfer_state, STransfers, Text<"key">>()},

    {"album_send", task<&cmd_album_send, SM, STransfers, SSeveral, Conversation, Record<"items">, Text<"caption">, ReplyTo, Quote>()},
    {"copy_text", task<&cmd_copy_text, Text<"text">>()},
    {"file_drag_out", task<&cmd_file_drag_out, Conversation, Message, Index, Text<"thumb">>()},
    {"file_media", task<&cmd_file_media, STransfers, Conversation, Message, Index>()},
    {"file_photo", task<&cmd_file_photo, STransfers, Conversation, Message, Index>()},
    {"file_pick", task<&cmd_file_pick, SPicks, OptBool<"media">>()},
    {"file_save", task<&cmd_file_save, STransfers, Conversation, Message, Index>()},
    {"file_save_made", task<&cmd_file_save_made, Text<"jpeg">, Conversation, Message, Index>()},
    {"file_send", task<&cmd_file_send, SM, STransfers, SPicks, Conversation, OptText<"token">, Text<"caption">,
                       OptRecord<"photo">, ReplyTo, Quote, OptBool<"once">>()},
    {"files_pick", task<&cmd_files_pick, SSeveral>()},
    {"media_open", task<&media_open_command, STransfers, SPlaying, Conversation, Message, Index>()},
    {"pick_picture", task<&cmd_pick_picture, SPicks, Text<"token">>()},
    {"recorded_send", task<&cmd_recorded_send, SM, STransfers, Conversation, Record<"recorded">, ReplyTo, Quote>()},
    {"several_picture", task<&cmd_several_picture, SSeveral, Text<"token">>()},
};
// clang-format on

}  // namespace

// The table has static storage, so the rows stay valid for the whole run.
Rows files_commands() { return kRows; }

// One shared instance for each state type the rows name besides the messenger. A row that takes a
// new kind of state needs it registered as well.
void files_states_register(shell::StateRegistry& states) {
  states.manage(std::make_shared<Transfers>());
  states.manage(std::make_shared<Picks>());
  states.manage(std::make_shared<Drops>());
  states.manage(std::make_shared<Playing>());
  states.manage(std::make_shared<Several>());
}

}  // namespace melvok_desktop::files
