/*
 * Answers the three sticker commands. Each handler first gathers what its job needs from the
 * context, moves it into a lambda, and awaits that job on a worker through on_worker. The jobs
 * share one StickerPacks object, and with it the kept list and the download lock.
 */
#include "stickers/stickers_commands.hpp"

#include "live/ports.hpp"
#include "messages/messenger.hpp"
#include "settings/ui_language.hpp"
#include "stickers/stickers.hpp"

namespace melvok_desktop::stickers {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;

// The backend's sticker state, made on first use.
std::shared_ptr<StickerPacks> packs_of(const Ctx& cx) {
  cx.sv.states->manage_once(std::make_shared<StickerPacks>());
  return cx.sv.states->state<StickerPacks>();
}

// The service, the data folder and the history lock block, so the bodies run on the
// runtime's blocking pool.
template <class F>
boost::asio::awaitable<Answer> on_worker(Ctx& cx, F job) {
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

boost::asio::awaitable<Answer> cmd_sticker(Ctx& cx, std::string id) {
  // The job holds its own copies and a shared pointer to the sticker state, so it does not reach
  // back into `cx` from the worker's thread.
  auto job = [packs = packs_of(cx), layout = cx.sv.layout, keys = cx.sv.keys, id = std::move(id)]() -> Answer {
    auto url = sticker_picture(*packs, layout, keys, id);
    if (!url) return fail(url.error());
    return Json(std::move(*url));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_sticker_send(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                                std::string id) {
  // The messenger is held by a shared pointer, so it lives at least as long as the job. Success
  // has nothing to report and answers null.
  auto job = [m = std::move(m), packs = packs_of(cx), layout = cx.sv.layout, keys = cx.sv.keys,
              conversation = std::move(conversation), id = std::move(id)]() -> Answer {
    auto sent = sticker_send(*m, *packs, layout, keys, conversation, id);
    if (!sent) return fail(sent.error());
    return Json(nullptr);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_sticker_sets(Ctx& cx) {
  NativeText native;
  // Both the ports and the function in them may be missing; `native` then stays empty and the
  // English titles are used.
  if (cx.sv.ports && cx.sv.ports->link.native_text) native = cx.sv.ports->link.native_text;
  auto job = [packs = packs_of(cx), layout = cx.sv.layout, keys = cx.sv.keys, native = std::move(native)]() -> Answer {
    // Without the service's list the sheet still offers the built-in sets.
    Result<nlohmann::json> list = layout.empty() ? Result<nlohmann::json>(fail("no data folder"))
                                                 : packs->fetch(layout, keys);
    // A failed list is passed as null, so this command gives a shorter sheet where the other two
    // would give an error.
    return sticker_sets_of(list ? &*list : nullptr, ui_language(), native);
  };
  co_return co_await on_worker(cx, std::move(job));
}

const Command kRows[] = {
    {"sticker", task<&cmd_sticker, Text<"id">>()},
    {"sticker_send", task<&cmd_sticker_send, SM, Conversation, Text<"id">>()},
    {"sticker_sets", task<&cmd_sticker_sets>()},
};

}  // namespace

Rows stickers_commands() { return kRows; }

}  // namespace melvok_desktop::stickers
