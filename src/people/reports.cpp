/*
 * Checks a report's fields, builds the JSON body and posts it, turning a refusal into a single
 * error word. person_report leaves the input checks to report_body, so input that report_body
 * turns down never reaches the network.
 */
#include "people/reports.hpp"

#include "chat/names.hpp"
#include "live/text.hpp"
#include "messages/sending/record_readers.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::people {

std::optional<nlohmann::ordered_json> report_body(std::string_view user, std::string_view reason,
                                                  std::string_view details, const std::optional<std::string>& conversation) {
  if (!live::uuid_check(user)) return std::nullopt;
  if (reason != "spam" && reason != "abuse" && reason != "impersonation" && reason != "illegal" && reason != "other") {
    return std::nullopt;
  }
  nlohmann::ordered_json body = {{"userId", user}, {"reason", reason}};
  // A malformed conversation id only drops this field and the report still goes out, whereas a bad
  // user id stops it.
  if (conversation && live::uuid_check(*conversation)) body["conversationId"] = *conversation;
  // Trimmed before the cut, so surrounding blanks do not use up the limit; details that end up
  // empty leave the key out altogether.
  const std::string kept = chat::text_cut(messages::text_trim(details), kReportDetailsMax);
  if (!kept.empty()) body["details"] = kept;
  return body;
}

Status person_report(const DataLayout& layout, const service::KeyStore& keys, std::string_view user,
                     std::string_view reason, std::string_view details, const std::optional<std::string>& conversation) {
  auto report = report_body(user, reason, details, conversation);
  if (!report) return fail("not_done");
  const nlohmann::json body = *report;
  auto answer = service::api_call(layout.root(), keys, "POST", "/reports", &body);
  if (!answer) return fail(answer.error());
  if (answer->status < 300) return {};
  if (answer->body.is_object()) {
    auto code = answer->body.find("code");
    if (code != answer->body.end() && code->is_string()) return fail(code->get<std::string>());
  }
  return fail(answer->status == 429 ? "rate_limited" : "not_done");
}

}  // namespace melvok_desktop::people
