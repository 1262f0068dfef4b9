#pragma once
// Reports about people to the service's moderators (POST /reports): the account, one reason
// word, an optional conversation and a few lines of details. Nothing is stored here.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::people {

inline constexpr std::size_t kReportDetailsMax = 1000;

// The report's body; none (the error "not_done") for a malformed user id or an unknown reason.
std::optional<nlohmann::ordered_json> report_body(std::string_view user, std::string_view reason,
                                                  std::string_view details, const std::optional<std::string>& conversation);

// Sends the report; the service's `code` when it refuses, else "rate_limited" for 429 and
// "not_done" for other refusals.
Status person_report(const DataLayout& layout, const service::KeyStore& keys, std::string_view user,
                     std::string_view reason, std::string_view details, const std::optional<std::string>& conversation);

}  // namespace melvok_desktop::people
