#pragma once
// Following a pasted short link of a map service to the address it leads to, through the
// process's guarded fetcher (the same one the link previews use): at most six requests, every
// address checked before it is asked, and no body read.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace melvok_desktop::preview {

// Whether an address is still only a short link (no place can be read from it yet).
using StillShort = std::function<bool(std::string_view address)>;

// The address where the chain of redirects ends: a page that answers with success, or the
// first address on the way that `still_short` no longer calls a short link; none for a refused
// address, a failed request or too many redirects. Blocking.
std::optional<std::string> short_link_follow(std::string_view address, const StillShort& still_short);

}  // namespace melvok_desktop::preview
