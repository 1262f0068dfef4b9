/*
 * Runs a development service for each test, signs up Ada and Ben, and gives Ben's side a data
 * folder and a fake key store holding his session. send_file seals plain bytes as Ada, asks the
 * service for an upload slot, uploads the container and returns a Sent. Its record then goes
 * through message into history_store, which saves Ben's history to disk, or into meta_for, which
 * looks it up in memory only. The helpers that call the service, seal, look up or save throw when
 * that fails, so a broken setup ends the test at once.
 */
#pragma once
// What the attachment tests share: a development service with two accounts in one chat, the
// receiving computer's data folder and key store (its session and storage key), and files that
// the sender seals and uploads to the service's file store, with their records in the
// receiver's stored history.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secrets.hpp"
#include "files/attachment_meta.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/devservice_process.hpp"
#include "service/fake_key_store.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace get_test {

namespace fs = std::filesystem;
namespace md = melvok_desktop;
using nlohmann::json;

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened gives an empty string, because the stream iterator then equals the
  // end at once; a missing file and an empty one look alike here.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_all(const fs::path& path, std::string_view data) {
  // Opening for output truncates, so a shorter text leaves no tail of a longer one written before.
  // A failed write is not reported.
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string sha256_of(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  // The result is the raw digest, not hex: `length` cuts the buffer, sized for the largest digest,
  // down to the 32 bytes SHA-256 wrote.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

inline std::string bytes_of(std::size_t size, unsigned seed = 7) {
  std::string out(size, '\0');
  // 131 is odd, so the pattern runs through all 256 byte values before it repeats. Seed 7 starts
  // 7, 138, 13; the same size and seed give the same bytes again.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) % 256);
  return out;
}

inline std::string b64(std::string_view data) {
  return md::messages::base64_text({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

// The names in a folder (none when it is missing).
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With `ec` a missing folder becomes an empty range instead of an exception. The order of the
  // names is unspecified, so sort them before comparing more than one.
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  return out;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st{};
  // 0 stands for a path that can't be read, so a test expecting 0600 also fails when the file is
  // missing.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type: 0100600 becomes 0600.
  return st.st_mode & 0777;
}

// A file of the sender, sealed and on the store.
struct Sent {
  std::string id;
  std::string sealed;  // the container as the store holds it
  json record;         // the attachment record a message carries
};

class StoreTest : public ::testing::Test {
 protected:
  static constexpr const char* kStorageKey = "5e1f4e0a9d2b7c3e5f6a8b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0";

  void SetUp() override {
    service_.use();
    ada_ = account("Ada");
    ben_ = account("Ben");
    chat_ = service_.control("POST", "/_test/conversations",
                             {{"kind", "direct"}, {"memberIds", {ada_["userId"], ben_["userId"]}}})["id"];
    service_.control("POST", "/_test/store/settings", {{"partSize", 64 * 1024 * 1024}});
    store_.put(md::kEntryStorageKey, kStorageKey);
    // The session is Ben's, so code that reads this key store acts as the receiver; Ada's token is
    // used only where a test passes ada_ to call.
    store_.put(md::kEntrySession,
               md::service::session_to_json({ben_["userId"], ben_["deviceId"], ben_["accessToken"], ben_["refreshToken"]}));
    keys_ = store_.keys();
  }
  void TearDown() override {
    // These hooks are free functions outside the fixture, so what they hold would otherwise last
    // into the next test of the process.
    md::service::test_hooks::set_api_base("");
    md::service::test_hooks::set_extra_ca_file("");
  }

  json account(const std::string& name) {
    return service_.control("POST", "/_test/accounts", {{"displayName", name}, {"device", {{"name", name}}}});
  }

  // Sends as the account whose token `device` carries. A null body sends neither body nor content
  // type, and any status but 200 throws, other 2xx codes included.
  json call(const json& device, const std::string& method, const std::string& path, const json& body = nullptr) {
    md::service::HttpRequest request;
    request.method = method;
    request.url = service_.origin() + "/api/v1" + path;
    request.headers.push_back({"authorization", "Bearer " + device["accessToken"].get<std::string>()});
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.push_back({"content-type", "application/json"});
    }
    auto answer = client_.send(request);
    if (!answer || answer->status != 200) throw std::runtime_error(path + " failed");
    return json::parse(answer->body);
  }

  // Ada seals `plain` and puts it on the store in one piece; the record names it as `name`.
  Sent send_file(const std::string& plain, const std::string& name, const std::string& mime) {
    // work_ is a separate folder from dir_, so the sender's files never appear in the receiver's
    // data folder.
    const fs::path source = work_.path() / "source", sealed = work_.path() / "sealed";
    write_all(source, plain);
    auto made = melvok_crypto::attachment_seal(source, sealed);
    if (!made) throw std::runtime_error("seal failed");
    Sent sent;
    sent.sealed = read_all(sealed);
    // The slot is asked for the container's size, while the record below names the size of the
    // plain file.
    const json slot = call(ada_, "POST", "/attachments/presign",
                           {{"conversationId", chat_}, {"sizeBytes", sent.sealed.size()},
                            {"contentType", "application/octet-stream"}, {"multipart", false}});
    sent.id = slot["attachmentId"];
    // call is not used here: it would put the origin and API path in front, but uploadUrl is used
    // as the whole address.
    md::service::HttpRequest put;
    put.method = "PUT";
    put.url = slot["uploadUrl"];
    put.body = sent.sealed;
    auto answer = client_.send(put);
    if (!answer || answer->status != 200) throw std::runtime_error("upload failed");
    // Key and digest are raw bytes, which JSON text can't hold unless they are valid UTF-8, so
    // they go in as base64.
    sent.record = {{"id", sent.id},
                   {"key", b64(std::string(made->key.begin(), made->key.end()))},
                   {"sha256", b64(std::string(made->digest.begin(), made->digest.end()))},
                   {"name", name},
                   {"mime", mime},
                   {"size", plain.size()}};
    return sent;
  }

  md::files::AttachmentMeta meta_for(const Sent& sent) {
    const json history = {{"messages", json::array({message("m", {sent.record})})}};
    auto meta = md::files::attachment_meta_of(history, chat_, "m", 0, 0);
    if (!meta) throw std::runtime_error("meta: " + meta.error());
    return *meta;
  }

  json message(const std::string& id, const std::vector<json>& files, std::int64_t created = 1'790'000'000'000) {
    // `files` holds JSON text, not a nested array: the list is dumped into one string.
    return {{"id", id}, {"conversationId", chat_}, {"status", "received"}, {"createdAt", created},
            {"files", json(files).dump()}};
  }

  // Ben's stored history: the given messages of the chat.
  void history_store(std::vector<json> messages) {
    const json history = {{"conversations", json::array({json{{"id", chat_}}})}, {"messages", std::move(messages)}};
    if (!md::messages::history_save(layout_, keys_, history, messenger_.history)) throw std::runtime_error("history");
  }

  json store_log() { return service_.control("GET", "/_test/store/log?since=0")["requests"]; }

  fs::path files_dir() const { return dir_.path() / "files"; }
  fs::path tmp_dir() const { return dir_.path() / "tmp"; }

  melvok_test::DevService service_;
  md::service::HttpClient client_;
  json ada_, ben_;
  std::string chat_;
  melvok_test::TempDir dir_, work_;
  // Built from dir_, so dir_ has to stay declared above it: members are initialised in the order
  // of their declaration.
  md::DataLayout layout_{dir_.path()};
  melvok_test::FakeKeyStore store_;
  md::service::KeyStore keys_;
  md::messages::Messenger messenger_;
};

}  // namespace get_test
