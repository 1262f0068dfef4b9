// The devices' envelope queues of the REST interface: pages of what waits, and their
// acknowledgement.
#include "api.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

std::string route(std::string_view path) { return std::string(kApiRoot) + std::string(path); }

constexpr std::size_t kAckBodyMax = 128 * 1024;
constexpr std::size_t kIdMax = 64;
// The answer's frame around its envelopes: {"envelopes":[...],"more":false}.
constexpr std::size_t kPageFrame = 32;

}  // namespace

// Both handlers hold the store by reference, so it must outlive the router. They authorise first
// and take the queue's owner from the device found there; the request itself names no device.
void add_envelope_routes(Router& router, Store& store) {
  router.add(http::verb::get, route("/envelopes"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    // Each envelope is measured as it will be written, with the comma before it.
    std::size_t bytes = kPageFrame;
    // The total lives outside the callback and grows with each envelope offered. Two envelopes of
    // 100 and 200 bytes give 32 + 101 + 201 = 334; the callback returns false once the total
    // reaches kEnvelopesAnswerMax.
    const EnvelopePage page = store.envelopes_page(std::get<Device>(who).id, kEnvelopesPageMax, [&](const Envelope& e) {
      bytes += envelope_json(e).dump().size() + 1;
      return bytes < kEnvelopesAnswerMax;
    });
    json list = json::array();
    for (const Envelope& e : page.envelopes) list.push_back(envelope_json(e));
    return json_answer(200, json{{"envelopes", std::move(list)}, {"more", page.more}});
  });

  router.add(http::verb::post, route("/envelopes/ack"), [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    // Tested before json_body is called, so an oversized body is answered with 413 whatever it
    // contains.
    if (call.request.body().size() > kAckBodyMax) return error_answer(413, "too_large");
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    auto ids = body->find("ids");
    if (ids == body->end() || !ids->is_array() || ids->size() > kAckIdsMax) {
      return error_answer(400, "bad_request");
    }
    std::vector<std::string> list;
    list.reserve(ids->size());
    for (const json& id : *ids) {
      // is_string has to come first, because get_ref throws on a value of another type.
      if (!id.is_string() || id.get_ref<const std::string&>().empty() || id.get_ref<const std::string&>().size() > kIdMax) {
        return error_answer(400, "bad_request");
      }
      list.push_back(id.get<std::string>());
    }
    // Reached after the whole list has passed, so one bad id means nothing is acknowledged. An
    // empty list gets here too.
    store.envelopes_ack(std::get<Device>(who).id, list);
    return empty_answer(204);
  });
}

}  // namespace melvok_devservice
