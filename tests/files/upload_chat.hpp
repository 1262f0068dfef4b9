#pragma once
// A computer (Sam's device, with its Messenger and history) in a chat of two with Ada, whose
// device is made with the crypto library, against the development service with its file
// store: what the computer sends is opened by Ada's group, and the attachments it names are
// fetched from the store and opened with the record's key.
#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "files/transfers.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "messages/base64.hpp"
#include "messages/own_device.hpp"
#include "service/rest.hpp"
#include "support/files.hpp"

namespace upload_chat {

using namespace posting_test;
namespace mf = melvok_desktop::files;

inline std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(dir, error)) out.push_back(e.path().filename().string());
  return out;
}

// Bytes that begin as a JPEG does.
inline std::string jpeg_bytes(std::size_t n) {
  std::string out = "\xFF\xD8\xFF\xE0" + random_bytes(n);
  return out;
}

inline std::string b64(const std::string& bytes) {
  return melvok_desktop::messages::base64_text(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

class UploadChat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
    computer_ = std::make_unique<OwnDevice>(service_, account);
    sam_ = computer_->session().user_id;
    ada_.upload_key_packages(4);
    direct_ = make_chat(service_, "direct", {sam_, ada_.user()}, {{sam_, "admin"}, {ada_.user(), "admin"}});
    mc::GroupState rules;
    rules.direct = true;
    rules.admins = {sam_, ada_.user()};
    ok(mc::group_create(computer_->crypto(), direct_, rules), "create");
    const md::chat::History start{{"conversations", {{{"id", direct_}, {"kind", "direct"}, {"peerUserId", ada_.user()}}}}};
    computer_->save(start);
    ASSERT_TRUE(mm::mls_send(computer_->ctx(), computer_->crypto(), computer_->session(), start, direct_));
    for (const json& e : ada_.envelopes()) {
      if (e["kind"] == "welcome") ok(mc::group_join(ada_.crypto(), unb64(e["payload"])), "ada joins");
    }
    ada_taken_ = ada_.envelopes().size();
  }

  std::filesystem::path data_dir() const { return computer_->layout().root(); }

  std::filesystem::path source(const std::string& bytes, const std::string& name) {
    const auto path = sources_.path() / name;
    melvok_test::file_write(path, bytes);
    return path;
  }

  // The bodies of the application messages that reached Ada since the last call.
  std::vector<json> ada_takes() {
    std::vector<json> out;
    const auto all = ada_.envelopes();
    for (std::size_t i = ada_taken_; i < all.size(); ++i) {
      auto processed = ok(mc::message_process(ada_.crypto(), unb64(all[i]["payload"])), "ada opens");
      if (auto* app = std::get_if<mc::ProcessedApplication>(&processed)) {
        out.push_back(json::parse(std::string(app->content.begin(), app->content.end())));
      }
    }
    ada_taken_ = all.size();
    return out;
  }

  // What Ada gets of an attachment record: the stored container fetched as she fetches it,
  // checked against its digest and opened with its key.
  std::string ada_opens(const json& record) {
    auto [status, answer] = ada_.call("GET", "/attachments/" + record["id"].get<std::string>() + "/url");
    EXPECT_EQ(status, 200) << answer.dump();
    if (status != 200) return "";
    md::service::HttpRequest get;
    get.url = answer["url"];
    get.body_limit = 256 * 1024 * 1024;
    get.time_limit = std::chrono::seconds(20);
    auto got = md::service::api_agent()->send(get);
    EXPECT_TRUE(got && got->status == 200);
    if (!got) return "";
    const auto sealed = sources_.path() / "ada.sealed";
    const auto plain = sources_.path() / "ada.plain";
    melvok_test::file_write(sealed, got->body);
    const auto key = unb64(record["key"]);
    const auto digest = unb64(record["sha256"]);
    EXPECT_TRUE(mc::attachment_open(sealed, plain, key, digest));
    // The computer keeps the very same container as its cached copy.
    EXPECT_TRUE(melvok_test::file_read(data_dir() / "files" / record["id"].get<std::string>()) == got->body);
    return melvok_test::file_read(plain);
  }

  std::size_t presigns() const { return service_.requests_to("/api/v1/attachments/presign").size(); }

  Service service_;
  std::unique_ptr<OwnDevice> computer_;
  std::string sam_;
  Device ada_{service_, "Ada"};
  std::string direct_;
  std::size_t ada_taken_ = 0;
  std::shared_ptr<mf::Transfers> transfers_ = std::make_shared<mf::Transfers>();
  melvok_test::TempDir sources_;
};

}  // namespace upload_chat
