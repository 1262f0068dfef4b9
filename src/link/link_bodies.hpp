#pragma once
// The bodies of the thirteen commands of linking, the hand-over and the backup state.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/common_items.hpp"
#include "commands/context.hpp"
#include "link/link_state.hpp"
#include "link/send_state.hpp"

namespace melvok_desktop::lock {
struct Lock;
}
namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::link::bodies {

using commands::Answer;
using commands::Ctx;
using commands::Sp;
using Task = boost::asio::awaitable<Answer>;

Task cmd_link_start(Ctx& cx, Sp<LinkState> link);
Task cmd_link_poll(Ctx& cx, Sp<LinkState> link);
Task cmd_link_confirm(Ctx& cx, Sp<messages::Messenger> messenger, Sp<LinkState> link);
Task cmd_link_cancel(Ctx& cx, Sp<LinkState> link);
Task cmd_link_ref_read(Ctx& cx, std::uint64_t width, std::uint64_t height, std::string luma);
Task cmd_link_describe(Ctx& cx, std::string uri);
Task cmd_link_send(Ctx& cx, Sp<lock::Lock> lock, Sp<messages::Messenger> messenger, Sp<SendState> send,
                   std::string uri, std::string code);
Task cmd_link_send_status(Ctx& cx, Sp<SendState> send);
Task cmd_link_send_cancel(Ctx& cx, Sp<messages::Messenger> messenger, Sp<SendState> send);
Task cmd_storage_state(Ctx& cx);
Task cmd_backup_keep(Ctx& cx);
Task cmd_backup_keep_seen(Ctx& cx, nlohmann::json step);
Task cmd_backup_keep_shown(Ctx& cx, std::optional<std::uint8_t> notice);

// The native text of the backup notice of a keep step (30, 7 or 1); empty for another step.
std::string backup_notice_english(int step);

}  // namespace melvok_desktop::link::bodies
