#pragma once
// Ids that go into a REST path, each as exactly one segment of it.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace melvok_desktop::messages {

// The id as one path segment: every byte but the unreserved characters of RFC 3986 (letters,
// digits, "-", ".", "_", "~") is written as "%" and two upper-case hex digits, so a UUID
// comes out unchanged and no id can add a segment, a query or a fragment. The empty id, "."
// and ".." would change the path's meaning and are refused with "bad_id".
Result<std::string> path_segment(std::string_view id);

}  // namespace melvok_desktop::messages
