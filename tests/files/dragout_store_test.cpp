// The drag-out command against the development service's file store: a photo not yet cached
// is fetched, checked and decrypted into the drag's folder; a blob changed on the store is
// "damaged" and leaves no plain byte anywhere; and every answer is one the page's replies
// file lists.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "files/dragout.hpp"
#include "files/file_cache.hpp"
#include "files/get_support.hpp"
#include "support/replies.hpp"

namespace {

using namespace get_test;
using md::shell::DragJob;
using md::testing::answer_of;
using md::testing::ReplyAnswer;

const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + bytes_of(200'000);

class DragoutStore : public StoreTest {
 protected:
  // The command's preparation, the main thread's part played by `answer`.
  md::Status prepare(const std::string& message, md::Status answer = {}) {
    // Cleared on every call, so afterwards handed tells whether this very call reached the main
    // thread.
    handed.reset();
    return md::files::dragout_prepare(messenger_, layout_, keys_, chat_, message, 0, "", "main",
                                      [&, answer](DragJob job) {
                                        handed = std::move(job);
                                        handed_bytes = read_all(handed->file);
                                        return answer;
                                      });
  }

  bool dragout_empty_within(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!names_in(layout_.dragout()).empty()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::optional<DragJob> handed;
  std::string handed_bytes;
};

TEST_F(DragoutStore, FetchesChecksAndDecryptsIntoTheDragsFolder) {
  const Sent photo = send_file(kJpeg, "photo.jpg", "image/jpeg");
  Sent tampered = send_file(kJpeg, "other.jpg", "image/jpeg");
  // The blob is changed after the upload, while the record in the history keeps the digest of what
  // was sent. The mismatch can only show once the file has been fetched.
  service_.control("POST", "/_test/store/tamper", {{"attachmentId", tampered.id}});
  history_store({message("photo", {photo.record}), message("tampered", {tampered.record})});

  ASSERT_TRUE(prepare("photo"));
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed_bytes, kJpeg);
  // What stays in the cache is the sealed form exactly as sent; the plain bytes exist only in the
  // drag's folder.
  EXPECT_EQ(read_all(files_dir() / photo.id), photo.sealed) << "the sealed file is cached";
  EXPECT_TRUE(names_in(tmp_dir()).empty()) << "a download or plain copy left in tmp";

  const auto damaged = prepare("tampered");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "damaged");
  EXPECT_FALSE(handed);
  EXPECT_FALSE(fs::exists(files_dir() / tampered.id));
  EXPECT_TRUE(names_in(tmp_dir()).empty());
  // The first drag's end was never reported, so its folder is still there. One entry in all
  // therefore shows that the damaged file's attempt left none.
  ASSERT_EQ(names_in(layout_.dragout()).size(), 1u) << "only the first drag's folder";
}

TEST_F(DragoutStore, EveryAnswerIsListedForThePage) {
  const Sent photo = send_file(kJpeg, "photo.jpg", "image/jpeg");
  Sent tampered = send_file(kJpeg, "other.jpg", "image/jpeg");
  service_.control("POST", "/_test/store/tamper", {{"attachmentId", tampered.id}});
  // Key and digest are the real photo's, but the service knows no file with this id, so the fetch
  // is refused instead of the content being found damaged.
  json unknown = photo.record;
  unknown["id"] = "9f9f9f9f-0000-4000-8000-000000000000";
  json as_file = photo.record;
  as_file["file"] = true;
  history_store({message("photo", {photo.record}), message("tampered", {tampered.record}),
                 message("unknown", {unknown}), message("file", {as_file})});

  std::vector<std::pair<ReplyAnswer, std::string>> seen;
  auto check = [&](const md::Status& answer, const std::string& want) {
    seen.emplace_back(answer_of(answer), want);
    // A successful preparation leaves its folder for the drag to use. Reporting a failed end
    // removes it, so the emptiness check below can hold for every answer. After a failing answer
    // the command has to clean up by itself, so nothing is called.
    if (answer && handed) handed->ended(handed->folder, true);  // the drag failed at once
    EXPECT_TRUE(dragout_empty_within(std::chrono::seconds(10))) << want;
  };
  check(prepare("photo"), "null");
  check(prepare("photo", md::fail("button_up")), "button_up");
  check(prepare("photo", md::fail("no_answer")), "no_answer");
  check(prepare("file"), "not_a_picture");
  check(prepare("nowhere"), "gone");
  check(prepare("tampered"), "damaged");
  check(prepare("unknown"), "not_on_server");

  fs::remove_all(layout_.dragout());
  // A plain file now takes the folder's name, so no per-drag folder can be made below it. This
  // comes last because the checks before it need a working drag-out folder.
  write_all(layout_.dragout(), "a file where the folder goes");
  check(prepare("photo"), "no_temp_folder: *");

  const json file = json::parse(read_all(fs::path(MELVOK_SOURCE_DIR) / "tests/fixtures/page/replies-files.json"));
  // Every answer gathered in seen goes to this check together with the page's list for the
  // command, so a new answer of dragout_prepare needs both an entry there and a call above.
  md::testing::replies_check(file, file.at("commands").at("file_drag_out"), seen);
}

}  // namespace
