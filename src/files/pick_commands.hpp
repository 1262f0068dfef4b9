#pragma once
// The bodies of the pick commands: one file chosen in the open dialog or dropped (`file_pick`,
// `pick_picture`), and several photos and videos chosen at once (`files_pick`,
// `several_picture`). Their rows are in files_commands.cpp.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.hpp"
#include "commands/common_items.hpp"
#include "files/picks.hpp"

namespace melvok_desktop::files {

// How many of the chosen files `files_pick` looks at.
inline constexpr std::size_t kSeveralMax = 10;

boost::asio::awaitable<commands::Answer> cmd_file_pick(commands::Ctx& cx, commands::Sp<Picks> picks,
                                                      std::optional<bool> media);
boost::asio::awaitable<commands::Answer> cmd_pick_picture(commands::Ctx& cx, commands::Sp<Picks> picks,
                                                         std::string token);
boost::asio::awaitable<commands::Answer> cmd_files_pick(commands::Ctx& cx, commands::Sp<Several> several);
boost::asio::awaitable<commands::Answer> cmd_several_picture(commands::Ctx& cx, commands::Sp<Several> several,
                                                            std::string token);

// The page's "data:" text of a picture file of at most `kPictureMax` bytes: "too_large" past
// that (never reading more than one byte beyond it), "could_not_read_file", or
// "not_a_picture" when its bytes are no picture type.
Result<std::string> picture_data_text(const std::filesystem::path& path);

// The listing of `files_pick` for chosen paths: the first `kSeveralMax` are looked at, the
// ones that are no readable non-empty regular file skipped; each kept one gets a token. The
// items for the page and the entries for `Several`; the random source's failure ends it.
struct SeveralListing {
  commands::Json items = commands::Json::array();
  std::vector<SeveralEntry> entries;
};
Result<SeveralListing> several_list(const std::vector<std::filesystem::path>& chosen);

}  // namespace melvok_desktop::files
