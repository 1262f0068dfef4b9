// The upload commands through the real dispatcher of a linked computer, their answers checked
// against the replies file the page reads: every answer is listed there, and every answer
// listed for them happens.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <functional>
#include <thread>

#include "files/picks.hpp"
#include "files/transfers.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "messages/base64.hpp"
#include "service/devservice_process.hpp"
#include "support/files.hpp"
#include "support/replies.hpp"
#include "support/temp_dir.hpp"
#include "support/two_phones.hpp"

namespace md = melvok_desktop;
namespace mf = melvok_desktop::files;
using nlohmann::json;
using md::testing::ReplyAnswer;
using Seen = std::vector<std::pair<ReplyAnswer, std::string>>;

namespace {

constexpr const char* kPresign = "/api/v1/attachments/presign";

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

std::string b64(const std::string& bytes) {
  return md::messages::base64_text(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A success is compared as dumped JSON, so a command that answers with nothing gives the text
// "null"; a failure is compared as its bare error text.
ReplyAnswer reply_of(const md::testing::Outcome& out) {
  if (out.ok()) return {true, out.value().dump()};
  return {false, out.error()};
}

class UploadReplies : public md::testing::TwoPhones {
 protected:
  UploadReplies() : TwoPhones("Sam", "Ada") {}

  void SetUp() override {
    TwoPhones::SetUp();
    // sodium_init gives 1 when the library is already set up, so any result from 0 up will do.
    ASSERT_GE(sodium_init(), 0);
    pc_ = &linked("pc", first_);
  }

  std::string file(const std::string& bytes, const std::string& name) {
    const auto path = dir_.path() / name;
    melvok_test::file_write(path, bytes);
    return path.string();
  }

  // Puts a path where the file dialog's choice is kept and returns its token. It replaces the pick
  // before it, so just the newest token matches.
  std::string pick(const std::string& path) {
    auto picks = pc_->state<mf::Picks>();
    std::lock_guard guard(picks->mutex);
    picks->current.emplace();
    picks->current->token = "pick-" + std::to_string(++n_);
    picks->current->path = path;
    return picks->current->token;
  }

  // Appends where pick() replaces, so items of earlier calls stay in the list. Both draw on n_,
  // which keeps the numbers in their tokens distinct.
  std::string several(const std::string& path) {
    auto several = pc_->state<mf::Several>();
    std::lock_guard guard(several->mutex);
    several->items.emplace_back();
    several->items.back().token = "item-" + std::to_string(++n_);
    several->items.back().path = path;
    return several->items.back().token;
  }

  // The next presign refused with the service's code.
  void refuse_next(int status, const json& body) {
    rig_.service().script({{"path", kPresign}, {"status", status}, {"body", body}});
  }

  ReplyAnswer call(const std::string& command, const json& args) {
    return reply_of(pc_->call(command, args.dump(), std::chrono::seconds(60)));
  }

  // The answers every upload command gives for the service's refusals and a running send.
  Seen refusals(const std::function<json()>& args, const std::string& command) {
    // args is a function, not a value, because a send that went through uses up its pick: each
    // call below builds its arguments anew, with a fresh token where the command takes one. Each
    // refusal is scripted right before the call meant to meet it. The text beside each answer is
    // the form it is checked under, with * for a part that varies.
    Seen seen;
    refuse_next(403, {{"code", "storage_quota"}, {"usedBytes", 1}, {"limitBytes", 2}});
    seen.push_back({call(command, args()), "storage_quota *"});
    refuse_next(413, {{"code", "file_too_large"}, {"maxBytes", 10}});
    seen.push_back({call(command, args()), "too_large *"});
    refuse_next(429, {{"code", "rate_limited"}});
    seen.push_back({call(command, args()), "rate_limited"});
    // The status is 403 as for storage_quota above; the code in the body is what separates the two
    // answers.
    refuse_next(403, {{"code", "upload_quota"}});
    seen.push_back({call(command, args()), "upload_quota"});
    refuse_next(500, json::object());
    seen.push_back({call(command, args()), "the server did not take the file (*"});
    {
      // Holds the key that a send into this chat claims. The guard must go at the end of this
      // block, or the calls after it would answer "busy" too.
      auto held = mf::transfer_claim(pc_->state<mf::Transfers>(), "send/" + direct_);
      seen.push_back({call(command, args()), "busy"});
    }
    json gone = args();
    gone["reply"] = "no-such-message";
    seen.push_back({call(command, gone), "gone"});
    // With no refusal scripted for it, the same request now goes through; this is the one success
    // among these cases.
    seen.push_back({call(command, args()), "null"});
    return seen;
  }

  md::testing::Instance* pc_ = nullptr;
  melvok_test::TempDir dir_;
  int n_ = 0;
};

TEST_F(UploadReplies, EveryAnswerIsListedAndEveryListedAnswerHappens) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/replies-files.json");
  const json replies = json::parse(in);
  // The length 4 is given because the text begins with a zero byte: without it the string would
  // end up empty and "ftyp" would not stand at byte 4.
  const std::string recording = b64(std::string("\0\0\0\x18", 4) + "ftypM4A " + random_bytes(500));
  const std::string jpeg = b64("\xFF\xD8\xFF\xE0" + random_bytes(500));
  // Holds functions, so nothing is sent while the table is filled; the loop at the end runs each
  // command's cases under its own trace.
  std::map<std::string, std::function<Seen()>> table;

  table["recorded_send"] = [&] {
    auto note = [&] {
      return json{{"conversation", direct_}, {"recorded", {{"data", recording}, {"thumb", nullptr}, {"seconds", 3}, {"video", false}}}};
    };
    Seen seen = refusals(note, "recorded_send");
    json bad = note();
    bad["recorded"]["seconds"] = 0;
    seen.push_back({call("recorded_send", bad), "not_a_recording"});
    return seen;
  };
  table["file_send"] = [&] {
    const std::string doc = file(random_bytes(700), "doc.pdf");
    auto send = [&] { return json{{"conversation", direct_}, {"token", pick(doc)}, {"caption", ""}}; };
    Seen seen = refusals(send, "file_send");
    seen.push_back({call("file_send", {{"conversation", direct_}, {"caption", ""}}), "no_such_file"});
    // The document comes without a photo, so asking for it to be sent once is refused.
    seen.push_back({call("file_send", {{"conversation", direct_}, {"token", pick(doc)}, {"caption", ""}, {"once", true}}),
                    "not_a_picture"});
    seen.push_back({call("file_send", {{"conversation", direct_}, {"token", pick(doc)}, {"caption", std::string(16'385, 'x')}}),
                    "nothing to send"});
    // Stopped by the page while the file goes to a slowed-down store.
    const std::string big = file(random_bytes(24 * 1024 * 1024), "big.bin");
    // With parts of 16 MiB the 24 MiB file does not fit into one, and part 0 alone is far longer
    // than the 1 MiB waited for below.
    rig_.service().control("POST", "/_test/store/settings", {{"partSize", 16 * 1024 * 1024}});
    // Sealed just to learn the container's size, which the slot request has to name. The checks
    // here are EXPECT with an if, since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    auto measured = melvok_crypto::attachment_seal(big, dir_.path() / "measure.sealed");
    EXPECT_TRUE(measured);
    json slot_body{{"conversationId", direct_}, {"sizeBytes", measured ? measured->size : 0}, {"multipart", true}};
    auto slot = md::service::api_call(pc_->layout().root(), pc_->keys(), "POST", "/attachments/presign", &slot_body);
    EXPECT_TRUE(slot && slot->status == 200);
    if (slot && slot->status == 200) {
      // The computer's own presign gets the slot already fetched, so the attachment's id, and with
      // it the path of the part to slow down, is known before the send starts.
      rig_.service().script({{"path", kPresign}, {"status", 200}, {"body", slot->body}});
      rig_.service().script({{"path", "/store/" + slot->body["attachmentId"].get<std::string>() + "/part/0"},
                             {"rateBytes", 2 * 1024 * 1024}});
      auto running = pc_->send("file_send", json{{"conversation", direct_}, {"token", pick(big)}, {"caption", ""}}.dump());
      // Waits until more than 1 MiB is done, so that the cancel lands in the middle of the upload.
      // It gives up after 2000 rounds of 5 ms, about ten seconds plus the calls; the answer then
      // shows whether the cancel still came in time.
      for (int i = 0; i < 2000; ++i) {
        auto state = pc_->call("transfer_state", json{{"key", "send/" + direct_}}.dump());
        // Element 0 is the count of bytes done; an answer that is not an array carries no progress
        // and is passed over.
        if (state.ok() && state.value().is_array() && state.value()[0].get<std::uint64_t>() > 1024 * 1024) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      pc_->call("transfer_cancel", json{{"key", "send/" + direct_}}.dump());
      seen.push_back({reply_of(running.get()), "cancelled"});
    }
    return seen;
  };
  table["album_send"] = [&] {
    // The bytes are random despite the name: the picture is the JPEG handed over under "photo",
    // and the last case below leaves that out to get "not_a_picture".
    const std::string picked = file(random_bytes(100), "IMG 1.png");
    auto album = [&] {
      return json{{"conversation", direct_},
                  {"items", {{{"token", several(picked)}, {"photo", {{"jpeg", jpeg}, {"thumb", nullptr}, {"w", 2}, {"h", 2}}}}}},
                  {"caption", ""}};
    };
    Seen seen = refusals(album, "album_send");
    seen.push_back({call("album_send", {{"conversation", direct_}, {"items", json::array()}, {"caption", ""}}), "nothing to send"});
    // The nested braces make a list holding one object, here with a token that several() never
    // gave out.
    seen.push_back({call("album_send", {{"conversation", direct_}, {"items", {{{"token", "no-such-item"}}}}, {"caption", ""}}),
                    "no_such_file"});
    seen.push_back({call("album_send", {{"conversation", direct_}, {"items", {{{"token", several(picked)}}}}, {"caption", ""}}),
                    "not_a_picture"});
    return seen;
  };

  for (const auto& [command, cases] : table) {
    SCOPED_TRACE(command);
    // Has to come before the lookup below: replies is const, and operator[] on a const json is
    // undefined for a key that is absent.
    ASSERT_TRUE(replies.at("commands").contains(command)) << "the replies file does not list " << command;
    md::testing::replies_check(replies, replies["commands"][command], cases());
  }
}

}  // namespace
