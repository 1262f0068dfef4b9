// The replies file of the attachment and file commands: every answer the commands give is
// listed there, and every listed answer happens, against the development service.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "files/clipboard.hpp"
#include "files/file_replies.hpp"
#include "files/media_open.hpp"
#include "files/get_support.hpp"
#include "files/saving.hpp"
#include "support/replies.hpp"

namespace {

using namespace get_test;
using md::testing::answer_of;
using md::testing::ReplyAnswer;
using Seen = std::vector<std::pair<ReplyAnswer, std::string>>;

// The length 8 covers the whole PNG signature. The filler brings the file to 300,008 bytes, large
// enough for a throttled or cut download to be caught part-way.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + bytes_of(300'000);
// The explicit length 12 is needed because a plain C string would end at the first zero byte. The
// literal is split after \x18 because the "f" of "ftyp" is itself a hex digit and would be read as
// part of the escape.
const std::string kM4a = std::string("\0\0\0\x18" "ftypM4A ", 12) + bytes_of(300'000);

// Runs each command against real uploads and collects pairs of the answer given and the listed
// entry it should match. A trailing * in an entry stands for text that varies, such as an error
// detail or a file's contents.
class FileReplies : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    transfers_ = std::make_shared<md::files::Transfers>();
    save_.messenger = &messenger_;
    save_.layout = layout_;
    save_.keys = keys_;
    save_.downloads = [this]() -> md::Result<fs::path> { return downloads_.path(); };
  }

  // A new message "m<n>" holding one file sent as `plain` with the record's fields changed.
  std::string add(const std::string& plain, const json& fields, std::string* id = nullptr) {
    // The file is uploaded first and only the record in the history is changed, so a case can make
    // the record disagree with what the server holds. A null in `fields` removes that key:
    // update() first stores the null, and the loop then erases it.
    Sent sent = send_file(plain, "f.bin", "");
    sent.record.update(fields);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (it->is_null()) sent.record.erase(it.key());
    }
    if (id != nullptr) *id = sent.id;
    // The number is taken before the push, so the first message is "m0". The whole list is stored
    // again on each call, which keeps the earlier messages in the history.
    const std::string name = "m" + std::to_string(messages_.size());
    messages_.push_back(message(name, {sent.record}));
    history_store(messages_);
    return name;
  }

  using Fetch = std::function<ReplyAnswer(const std::string& message, std::uint64_t index)>;

  // The answers every command that fetches an attachment gives, for a file of `plain` bytes
  // whose record carries `fields`.
  Seen fetch_cases(const Fetch& fetch, const std::string& plain, const json& fields) {
    Seen seen;
    std::string id;
    auto with = [&](json extra) {
      json f = fields;
      f.update(extra);
      return f;
    };
    // The message holds a single attachment, at index 0, so index 5 points at nothing.
    seen.push_back({fetch(add(plain, fields), 5), "gone"});
    seen.push_back({fetch(add(plain, with({{"once", true}})), 0), "phone_only"});
    seen.push_back({fetch(add(plain, with({{"id", "nope"}})), 0), "not_on_server"});
    // The Base64 itself is valid and decodes to 31 bytes, so this case turns on the key's length
    // and not on its encoding.
    seen.push_back({fetch(add(plain, with({{"key", b64(std::string(31, 'k'))}})), 0), "damaged"});
    {
      const std::string m = add(plain, fields);
      // Claims the same "message/index" key that the fetch will ask for. The result needs a name
      // so that the claim lasts until the end of the block; once the guard is gone the fetch would
      // no longer be "busy".
      auto held = md::files::transfer_claim(transfers_, m + "/0");
      seen.push_back({fetch(m, 0), "busy"});
    }
    {
      const std::string m = add(plain, fields, &id);
      // The throttle keeps the download running long enough for the other thread to find it and
      // cancel it. The path holds this upload's own id, so the script does not touch other files.
      service_.script({{"path", "/store/" + id}, {"rateBytes", 100'000}});
      // The fetch blocks the test's thread, so the cancel has to come from a second one. It waits
      // until `done` is above zero, which puts the cancel in the middle of the download and not
      // before it. The loop gives up after 500 rounds of 10 ms, about five seconds, so a fetch
      // that never starts cannot hang the join.
      std::thread cancel([&] {
        for (int i = 0; i < 500; ++i) {
          {
            // The map of running transfers is shared with the fetching thread, so the lookup and
            // the use of the entry it finds both stay under the mutex.
            std::lock_guard guard(transfers_->mutex);
            auto it = transfers_->running.find(m + "/0");
            if (it != transfers_->running.end() && it->second->done.load() > 0) {
              it->second->cancelled = true;
              return;
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
      seen.push_back({fetch(m, 0), "cancelled"});
      // The thread holds references to `m` and to this fixture, so it must end before the block
      // does.
      cancel.join();
    }
    {
      const std::string m = add(plain, fields, &id);
      // The download takes two requests: one to the API for the file's address, then one to the
      // store. This case fails the first, so no byte of the file is sent.
      service_.script({{"path", "/api/v1/attachments/" + id + "/url"},
                       {"status", 403},
                       {"body", {{"code", "download_quota"}, {"limitBytes", 10}, {"resetsAt", 99}}}});
      seen.push_back({fetch(m, 0), "download_quota *"});
    }
    {
      const std::string m = add(plain, fields, &id);
      // The store sends 1,000 bytes and then stops, which must read as a stopped download. With
      // `drop` in the next case the answer is a missing connection instead.
      service_.script({{"path", "/store/" + id}, {"cutAfter", 1000}});
      seen.push_back({fetch(m, 0), "the download stopped: *"});
    }
    {
      const std::string m = add(plain, fields, &id);
      service_.script({{"path", "/store/" + id}, {"drop", true}});
      seen.push_back({fetch(m, 0), "no connection to the file store: *"});
    }
    {
      const std::string m = add(plain, fields, &id);
      service_.script({{"path", "/api/v1/attachments/" + id + "/url"}, {"status", 500}, {"bodyText", ""}});
      seen.push_back({fetch(m, 0), "the server did not give the file (*"});
    }
    {
      const std::string m = add(plain, fields, &id);
      // The request succeeds with status 200, but its body holds only a size, so the failure comes
      // from reading the answer and not from the status.
      service_.script({{"path", "/api/v1/attachments/" + id + "/url"}, {"status", 200}, {"body", {{"sizeBytes", 5}}}});
      seen.push_back({fetch(m, 0), "the server's answer has no address"});
    }
    // Checked once after all the cases, the cancelled and cut downloads included: none of them may
    // leave a partial file in tmp.
    EXPECT_TRUE(names_in(tmp_dir()).empty());
    return seen;
  }

  std::shared_ptr<md::files::Transfers> transfers_;
  // Every message added so far; add() writes the full list back each time.
  std::vector<json> messages_;
  melvok_test::TempDir downloads_;
  md::files::SaveContext save_;
};

TEST_F(FileReplies, EveryAnswerIsListedAndEveryListedAnswerHappens) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/replies-files.json");
  const json file = json::parse(in);
  const md::files::FetchContext fetch_context{&messenger_, layout_, keys_};
  // The cases are stored as functions and run only when the loop at the end meets their command in
  // the JSON file. An entry here whose command is not listed there would never run.
  std::map<std::string, std::function<Seen()>> table;

  table["file_photo"] = [&] {
    const Fetch photo = [&](const std::string& m, std::uint64_t i) {
      return answer_of(md::files::file_photo(fetch_context, transfers_, chat_, m, i));
    };
    const json fields = {{"mime", "image/png"}};
    Seen seen = fetch_cases(photo, kPng, fields);
    seen.push_back({photo(add(kPng, fields), 0), "\"data:image/*"});
    seen.push_back({photo(add(kM4a, {{"mime", "audio/mp4"}, {"dur", 1}}), 0), "not_a_picture"});
    // The filler is sized so that the file is exactly one byte over kPhotoMostBytes, while the
    // record states kPhotoMostBytes. The record therefore understates the real size by one byte.
    const std::string big = kPng + bytes_of(md::files::kPhotoMostBytes + 1 - kPng.size());
    seen.push_back({photo(add(big, {{"mime", "image/png"}, {"size", md::files::kPhotoMostBytes}}), 0), "too_large"});
    return seen;
  };
  table["file_media"] = [&] {
    const Fetch media = [&](const std::string& m, std::uint64_t i) {
      return answer_of(md::files::file_media(fetch_context, transfers_, chat_, m, i));
    };
    const json voice = {{"mime", "audio/mp4"}, {"dur", 2}};
    Seen seen = fetch_cases(media, kM4a, voice);
    seen.push_back({media(add(kM4a, voice), 0), "\"data:audio/mp4;base64,*"});
    // The bytes are the same M4A ones as in the voice case, so the video type in the answer can
    // only follow from the changed record.
    seen.push_back({media(add(kM4a, {{"mime", "video/mp4"}, {"round", true}}), 0), "\"data:video/mp4;base64,*"});
    seen.push_back({media(add(kPng, {{"mime", "image/png"}}), 0), "not_playable"});
    return seen;
  };
  table["file_save"] = [&] {
    const Fetch save = [&](const std::string& m, std::uint64_t i) {
      auto saved = md::files::file_save(save_, transfers_, chat_, m, i);
      // Only the error text matters here, so it is moved into a Result<int>, a type answer_of can
      // take. A success is turned into the JSON the page receives.
      if (!saved) return answer_of(md::Result<int>(md::fail(saved.error())));
      return answer_of(md::Result<md::commands::Json>(md::files::saved_file_json(*saved)));
    };
    const json fields = {{"mime", "application/pdf"}, {"name", "a.pdf"}};
    Seen seen = fetch_cases(save, kPng, fields);
    seen.push_back({save(add(kPng, fields), 0), "{\"name\":*"});
    // `save_` is shared by the save commands, so the working lookup is kept and put back;
    // otherwise later cases would also end in "no_downloads_folder".
    const auto downloads = save_.downloads;
    save_.downloads = []() -> md::Result<fs::path> { return md::fail("no_downloads_folder"); };
    seen.push_back({save(add(kPng, fields), 0), "no_downloads_folder"});
    save_.downloads = downloads;
    return seen;
  };
  table["file_save_made"] = [&] {
    auto made = [&](const std::string& jpeg, const std::string& m, std::uint64_t i) {
      auto saved = md::files::file_save_made(save_, jpeg, chat_, m, i);
      if (!saved) return answer_of(md::Result<int>(md::fail(saved.error())));
      return answer_of(md::Result<md::commands::Json>(md::files::saved_file_json(*saved)));
    };
    const std::string jpeg = b64(std::string("\xff\xd8\xff\xe0", 4) + bytes_of(100));
    const std::string m = add(kPng, {{"mime", "image/png"}});
    Seen seen;
    seen.push_back({made(jpeg, m, 0), "{\"name\":*"});
    seen.push_back({made(jpeg, m, 1), "gone"});
    seen.push_back({made(b64(kPng), m, 0), "not_a_picture"});
    const auto downloads = save_.downloads;
    save_.downloads = []() -> md::Result<fs::path> { return md::fail("no_downloads_folder"); };
    seen.push_back({made(jpeg, m, 0), "no_downloads_folder"});
    // Every numbered name taken.
    melvok_test::TempDir full;
    save_.downloads = [&]() -> md::Result<fs::path> { return full.path(); };
    // The folder is still empty, so this save gets the name without a number. Cutting the last
    // four characters, ".jpg", gives the stem for the numbered ones.
    const std::string first = md::files::saved_file_json(*md::files::file_save_made(save_, jpeg, chat_, m, 0))["name"];
    const std::string stem = first.substr(0, first.size() - 4);
    // Fills " (2)" to " (999)", 998 files, which with the first save makes 999 taken names. The
    // next save finds none free.
    for (int i = 2; i <= 999; ++i) std::ofstream(full.path() / (stem + " (" + std::to_string(i) + ").jpg")) << "x";
    seen.push_back({made(jpeg, m, 0), "could_not_save"});
    // The lookup set above refers to `full`, which is destroyed when this function returns, so it
    // must be replaced before then.
    save_.downloads = downloads;
    return seen;
  };
  table["copy_text"] = [&] {
    melvok_test::TempDir bin;
    const fs::path xclip = bin.path() / "xclip";
    // PATH is about to hold only this folder, so the script names /bin/sh and /bin/cat in full. It
    // reads all its input before ending, so the writer does not meet a closed pipe.
    std::ofstream(xclip) << "#!/bin/sh\n/bin/cat > /dev/null\nexit 0\n";
    ::chmod(xclip.c_str(), 0755);
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // The value is copied before the variable is removed, since the pointer from getenv need not
    // stay valid afterwards. Later the pointer is only compared with null, to tell whether there
    // is anything to restore.
    const std::string old_wayland = wayland != nullptr ? wayland : "";
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("PATH", bin.path().c_str(), 1);
    Seen seen;
    seen.push_back({answer_of(md::files::copy_text("words")), "null"});
    seen.push_back({answer_of(md::files::copy_text(std::string(65'537, 'a'))), "too_long"});
    // With the script gone PATH leads to no clipboard program at all, so the same text that was
    // copied before now fails.
    fs::remove(xclip);
    seen.push_back({answer_of(md::files::copy_text("words")), "could_not_copy"});
    ::setenv("PATH", old_path.c_str(), 1);
    if (wayland != nullptr) ::setenv("WAYLAND_DISPLAY", old_wayland.c_str(), 1);
    return seen;
  };

  table["media_open"] = [&] {
    auto playing = std::make_shared<md::files::Playing>();
    const Fetch open = [&](const std::string& m, std::uint64_t i) {
      auto opened = md::files::video_open(fetch_context, transfers_, *playing, chat_, m, i);
      if (!opened) return ReplyAnswer{false, opened.error()};
      return answer_of(md::Result<md::commands::Json>(md::files::video_opened_json(*opened)));
    };
    const std::string clip = std::string("\0\0\0\x18" "ftypisom", 12) + bytes_of(300'000);
    const json fields = {{"mime", "video/mp4"}};
    Seen seen = fetch_cases(open, clip, fields);
    seen.push_back({open(add(clip, fields), 0), "{\"url\":\"media://localhost/*"});
    seen.push_back({open(add(kPng, {{"mime", "image/png"}}), 0), "not_playable"});
    // Here the record claims a video but the bytes carry no "ftyp" header, so the refusal rests on
    // the content. In the case above it is the record that names a picture.
    seen.push_back({open(add(bytes_of(300'000), fields), 0), "not_playable"});
    return seen;
  };

  // Commands whose answers their own tests check against this file: file_drag_out in
  // dragout_store_test.cpp, the upload commands through the dispatcher in the uploads' replies
  // test, the picks in picks_test.cpp.
  const std::set<std::string> checked_elsewhere = {"file_drag_out", "recorded_send", "file_send",  "album_send",
                                                   "file_pick",     "pick_picture",  "files_pick", "several_picture",
                                                   "drop_wait"};
  for (const auto& [command, listed] : file.at("commands").items()) {
    SCOPED_TRACE(command);
    if (checked_elsewhere.contains(command)) continue;
    auto it = table.find(command);
    // A command added to the JSON file without cases here fails the test at this point, rather
    // than being passed over.
    ASSERT_NE(it, table.end()) << "the file lists " << command << ", which has no cases here";
    md::testing::replies_check(file, listed, it->second());
  }
}

}  // namespace
