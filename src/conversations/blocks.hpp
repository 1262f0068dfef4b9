#pragma once
// Blocks and message requests. The account's blocks live on the service alone: a block is set
// or lifted by a request and looked up by reading the whole list, and nothing of them is kept
// here. A message request is a chat the service marks as waiting for this account's answer;
// the history keeps the marked ids in `requestAsked`, and accepting one tells the service,
// unmarks it here and sends the receipts owed to the person who wrote.
//
// The block-list row reader, the refusal word and the report body are shared with the people
// commands.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "messages/messenger.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::conversations {

// Whether one row of GET /blocks names the person: its `userId`, its `id` or the `id` of its
// `user` object is a text of exactly 36 characters equal, byte for byte, to `user_id`.
bool block_row_names(const nlohmann::json& row, std::string_view user_id);

// The word of a service refusal: the answer's `code` when the answer is an object holding a
// text `code`, else `fallback`.
std::string refusal_word(const nlohmann::json& answer, std::string_view fallback);

// The body of POST /reports: {userId, reason, conversationId (only a UUID text given),
// details (trimmed of white space at both ends and cut to 1000 characters; only when that
// leaves a text)}. The caller checks the user id and the reason word.
nlohmann::ordered_json report_body(std::string_view user_id, std::string_view reason,
                                   const std::optional<std::string>& conversation, std::string_view details);

// PUT (on) or DELETE (off) /blocks/{user}. Errors: "no_such_person" for a user id that is not
// a UUID text (nothing is asked), the data folder's, the service client's words, and for a
// refusal its `code` else "not_done".
Status block_set(const DataLayout& layout, const service::KeyStore& keys, std::string_view user, bool on);

// Whether GET /blocks lists the person; false without asking for a user id that is not a UUID
// text. Errors: the data folder's, the service client's words, and "the server did not answer
// (" status ")" for any status but 200.
Result<bool> blocked(const DataLayout& layout, const service::KeyStore& keys, std::string_view user);

// POST /conversations/{id}/accept; then, when the id was in `requestAsked`, unmarks it, saves,
// and sends the receipts owed in the chat ("read" ones too when the settings and the privacy
// rule allow them). Errors: "gone" for an id that is not a UUID text (nothing is asked), the
// data folder's, the service client's words, the refusal's `code` else "not_done", the
// history's load and save texts.
Status request_accept(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                      std::string_view conversation);

}  // namespace melvok_desktop::conversations
