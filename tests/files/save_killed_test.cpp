// A save killed with SIGKILL, and the next start: the save runs in a child process (this test
// program run again in its child mode) against the development service's file store and is
// killed while it downloads, or just as it creates its target in Downloads. Whatever the kill
// leaves in the data folder's `tmp` goes at the next start's clean-up; nothing appears in the
// cache; a target already in Downloads stays exactly as it was, and a new save puts the whole
// file beside it under a numbered name.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/setup.hpp"
#include "files/get_support.hpp"
#include "files/saving.hpp"

extern char** environ;

namespace {

using namespace get_test;
using Clock = std::chrono::steady_clock;

// Names the child's set-up file; without it the child-mode test does nothing.
constexpr const char* kChildSetup = "MELVOK_KILLED_SAVE_SETUP";

// The child mode: one `file_save` as the page command runs it, with the key store, data folder
// and service that the parent wrote into the set-up file, and the real Downloads lookup (HOME
// and XDG_CONFIG_HOME come from the parent).
TEST(KilledSaveChild, SavesOneAttachment) {
  const char* setup_path = std::getenv(kChildSetup);
  if (setup_path == nullptr) GTEST_SKIP() << "runs only as the child of the killed-save tests";
  const json setup = json::parse(read_all(setup_path));
  md::service::test_hooks::set_api_base(setup["origin"].get<std::string>());
  md::service::test_hooks::set_extra_ca_file(setup["ca"].get<std::string>());
  melvok_test::FakeKeyStore store;
  store.put(md::kEntryStorageKey, setup["storageKey"].get<std::string>());
  store.put(md::kEntrySession, setup["session"].get<std::string>());
  md::messages::Messenger messenger;
  md::files::SaveContext context;
  context.messenger = &messenger;
  context.layout = md::DataLayout(fs::path(setup["data"].get<std::string>()));
  context.keys = store.keys();
  auto transfers = std::make_shared<md::files::Transfers>();
  const auto saved = md::files::file_save(context, transfers, setup["conversation"].get<std::string>(),
                                          setup["message"].get<std::string>(), 0);
  ASSERT_TRUE(saved) << saved.error();
}

// One file in Downloads as the test saw it.
struct Seen {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string sha256;
  bool operator==(const Seen&) const = default;
};

std::map<std::string, Seen> seen_in(const fs::path& folder) {
  std::map<std::string, Seen> out;
  for (const std::string& name : names_in(folder)) {
    struct stat st{};
    if (::lstat((folder / name).c_str(), &st) != 0) continue;
    out[name] = Seen{static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     sha256_of(read_all(folder / name))};
  }
  return out;
}

// The largest size among the `.sealed` downloads in `tmp`.
std::uint64_t sealed_progress(const fs::path& tmp) {
  std::uint64_t most = 0;
  for (const std::string& name : names_in(tmp)) {
    if (!name.ends_with(".sealed")) continue;
    std::error_code ec;
    const auto size = fs::file_size(tmp / name, ec);
    if (!ec && size > most) most = size;
  }
  return most;
}

class KilledSave : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    config_ = home_.path() / ".config";
    fs::create_directories(config_);
    downloads_ = home_.path() / "Downloads";
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    StoreTest::TearDown();
  }

  // Starts the child mode of this program on a save of message `m`, index 0.
  void child_start() {
    const json setup = {{"origin", service_.origin()},
                        {"ca", service_.ca().string()},
                        {"data", dir_.path().string()},
                        {"storageKey", kStorageKey},
                        {"session", *store_.get(md::kEntrySession)},
                        {"conversation", chat_},
                        {"message", "m"}};
    const fs::path setup_path = work_.path() / "child.json";
    const int fd = ::open(setup_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string text = setup.dump();
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);

    std::vector<std::string> env = {std::string(kChildSetup) + "=" + setup_path.string(),
                                    "HOME=" + home_.path().string(), "XDG_CONFIG_HOME=" + config_.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
          entry.starts_with(std::string(kChildSetup) + "=")) {
        continue;
      }
      env.emplace_back(entry);
    }
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {program, "--gtest_filter=KilledSaveChild.SavesOneAttachment"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = (work_.path() / "child.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&child_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << "cannot start " << program;
  }

  // Whether the child already ended by itself; it is then reaped.
  bool child_ended() {
    int status = 0;
    if (::waitpid(child_, &status, WNOHANG) != child_) return false;
    child_ = -1;
    ended_status_ = status;
    return true;
  }

  // Kills the child with SIGKILL and reaps it; its wait status.
  int child_kill() {
    if (child_ <= 0) return ended_status_;
    ::kill(child_, SIGKILL);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return status;
  }

  std::string child_log() { return read_all(work_.path() / "child.log"); }

  // What the program does at its next start with the data folder's leftovers.
  void next_start() {
    md::setup_leftovers_remove(layout_);
    md::setup_scratch_clear(layout_);
  }

  // A save in this process after the kill, through the same Downloads lookup as the child's.
  md::Result<md::files::SavedFile> save_again() {
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> kept_config = old_config ? std::optional<std::string>(old_config) : std::nullopt;
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    md::files::SaveContext context;
    context.messenger = &messenger_;
    context.layout = layout_;
    context.keys = keys_;
    auto saved = md::files::file_save(context, std::make_shared<md::files::Transfers>(), chat_, "m", 0);
    ::setenv("HOME", old_home.c_str(), 1);
    if (kept_config) {
      ::setenv("XDG_CONFIG_HOME", kept_config->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    return saved;
  }

  // After the kill and the next start: the target left in Downloads (if any) is untouched and
  // the new save lands whole beside it under a name of its own.
  void next_save_completes(const std::string& plain, const std::map<std::string, Seen>& left) {
    ASSERT_TRUE(service_.control("POST", "/_test/reset").is_object());
    const auto saved = save_again();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(left.count(saved->name), 0u) << "the new save took the left target's name " << saved->name;
    if (!left.empty()) {
      EXPECT_EQ(saved->name, "big (2).bin");
    }
    EXPECT_TRUE(sha256_of(read_all(downloads_ / saved->name)) == sha256_of(plain));
    auto now = seen_in(downloads_);
    EXPECT_EQ(now.size(), left.size() + 1);
    now.erase(saved->name);
    EXPECT_EQ(now, left) << "the new save changed the file the killed one left";
    EXPECT_TRUE(names_in(dir_.path() / "tmp").empty());
  }

  melvok_test::TempDir home_;
  fs::path config_, downloads_;
  pid_t child_ = -1;
  int ended_status_ = 0;
};

// Killed while the throttled download is under way: only the partial `.sealed` file is left, in
// `tmp`; the next start removes it, and a new save completes.
TEST_F(KilledSave, KilledMidDownload) {
  const std::string plain = bytes_of(3'000'000, 11);
  const Sent sent = send_file(plain, "big.bin", "application/octet-stream");
  history_store({message("m", {sent.record})});
  service_.script({{"path", "/store/" + sent.id}, {"rateBytes", 600'000}});

  child_start();
  const std::uint64_t enough = sent.sealed.size() / 3;
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (sealed_progress(tmp_dir()) < enough) {
    ASSERT_FALSE(child_ended()) << "the child ended before the kill:\n" << child_log();
    ASSERT_LT(Clock::now(), until) << "the download never got going:\n" << child_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int status = child_kill();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << child_log();

  EXPECT_TRUE(names_in(files_dir()).empty()) << "a half download reached the cache";
  const std::vector<std::string> scratch = names_in(tmp_dir());
  ASSERT_EQ(scratch.size(), 1u);
  EXPECT_TRUE(scratch[0].ends_with(".sealed")) << scratch[0];
  EXPECT_LT(fs::file_size(tmp_dir() / scratch[0]), sent.sealed.size());
  const auto left = seen_in(downloads_);
  EXPECT_TRUE(left.empty()) << "the target is made only after the download";

  next_start();
  EXPECT_TRUE(names_in(tmp_dir()).empty()) << "the next start left the killed download in tmp";
  EXPECT_TRUE(names_in(files_dir()).empty());
  EXPECT_EQ(seen_in(downloads_), left);

  next_save_completes(plain, left);
}

// Killed the moment its target appears in Downloads (the download is done, the copy into the
// target under way): the target stays as the kill left it, a prefix of the file, through the
// next start, which clears the plain copy from `tmp`; a new save takes "big (2).bin".
TEST_F(KilledSave, KilledWhileWritingTheTarget) {
  const std::string plain = bytes_of(8'000'000, 13);
  const Sent sent = send_file(plain, "big.bin", "application/octet-stream");
  history_store({message("m", {sent.record})});
  fs::create_directories(downloads_);
  const md::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  ASSERT_GE(watch.get(), 0);
  ASSERT_GE(::inotify_add_watch(watch.get(), downloads_.c_str(), IN_CREATE), 0);

  child_start();
  // Waits for the child to create its target.
  alignas(inotify_event) char events[4096];
  bool created = false;
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!created && Clock::now() < until) {
    pollfd ready{watch.get(), POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0 && ::read(watch.get(), events, sizeof events) > 0) {
      created = true;
    } else {
      ASSERT_FALSE(child_ended()) << "the child ended before it made its target:\n" << child_log();
    }
  }
  ASSERT_TRUE(created) << "no target appeared:\n" << child_log();
  const int status = child_kill();
  // The kill lands during the copy as a rule; a child that outran it ended well, with the
  // target whole. Either way the target must survive the next start.
  ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
      << child_log();

  const auto left = seen_in(downloads_);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left.begin()->first, "big.bin");
  const std::string partial = read_all(downloads_ / "big.bin");
  EXPECT_LE(partial.size(), plain.size());
  EXPECT_TRUE(plain.compare(0, partial.size(), partial) == 0) << "the target is not a prefix of the file";

  next_start();
  EXPECT_TRUE(names_in(tmp_dir()).empty()) << "the next start left the plain copy in tmp";
  EXPECT_EQ(seen_in(downloads_), left) << "the next start touched the target in Downloads";
  // The download had finished: the cache holds the whole sealed file, which the next save reuses.
  std::string id = sent.id;
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(read_all(files_dir() / id) == sent.sealed);

  next_save_completes(plain, left);
}

}  // namespace
