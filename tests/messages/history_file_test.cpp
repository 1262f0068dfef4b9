// The history file: its layout on disk, what a load and a save keep (numbers' kinds, every
// key, byte-ordered keys), how each kind of damage reads, the inflation bound with bounded
// memory, and the kept copy that a changed file or key never outlives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/atomic_write.hpp"
#include "messages/history_file.hpp"
#include "messages/sealed_store.hpp"
#include "service/fake_key_store.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using namespace md::messages;
using md::chat::History;
using nlohmann::json;

namespace {

const std::string kKeyText = "8c1f4e0a9d2b7c3e5f6a8b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0";
// Differs from kKeyText in its first digit only. It is still a well-formed key, so the failures it
// causes come from opening the sealed data and not from parsing the key.
const std::string kOtherKeyText = "1c1f4e0a9d2b7c3e5f6a8b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0";

// Raw DEFLATE with zlib directly, fed in pieces, so the tests do not lean on the code under
// test.
class Deflater {
 public:
  // Negative window bits select raw DEFLATE, with neither the zlib header nor its checksum, which
  // is the form the history file holds.
  explicit Deflater(int level = 6) { deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY); }
  ~Deflater() { deflateEnd(&z_); }
  void add(std::string_view text, bool last = false) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    char buffer[1 << 16];
    int rc;
    // A full output buffer may mean that zlib holds more, so the call is repeated until room is
    // left over. On the last piece that is not enough: the stream is complete only once deflate
    // returns Z_STREAM_END.
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = sizeof buffer;
      rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
      out_.append(buffer, sizeof buffer - z_.avail_out);
    } while (z_.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  // Ends the stream with an empty last piece and moves the output out, so it is called once, after
  // the final add().
  std::string finish() {
    add({}, true);
    return std::move(out_);
  }

 private:
  // The braces zero the structure. deflateInit2 reads the allocator fields, and null there selects
  // zlib's own allocators.
  z_stream z_{};
  std::string out_;
};

std::string deflate_raw(std::string_view text) {
  Deflater d;
  d.add(text);
  return d.finish();
}

std::string inflate_raw(std::string_view packed) {
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[1 << 16];
  int rc;
  // Runs while inflate reports progress. Damaged or cut input ends the loop with another code,
  // which the expectation below records as a failure; the output so far is still returned, since
  // that check is not fatal.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

class HistoryFile : public ::testing::Test {
 protected:
  melvok_test::TempDir dir;
  md::DataLayout layout{dir.path()};
  melvok_test::FakeKeyStore store;
  md::service::KeyStore keys = store.keys();
  // The parsed form of the key that SetUp stores as text. With it the tests seal and open the file
  // directly, without going through history_save or history_load.
  StorageKey key = storage_key_parse(kKeyText).value();

  void SetUp() override { store.put("storage-key", kKeyText); }

  void write_sealed_text(std::string_view text) { write_sealed_packed(deflate_raw(text)); }
  // Seals whatever bytes it is given with the right key and name. A load then gets past the seal,
  // and the result depends on the packed content alone.
  void write_sealed_packed(std::string_view packed) {
    // atomic_write gives back something that tests true on failure, hence ASSERT_FALSE for a write
    // that succeeded.
    ASSERT_FALSE(md::atomic_write(layout.history(), store_seal(key, "history", packed).value()));
  }
};

TEST_F(HistoryFile, MissingFileIsAnEmptyHistoryEvenUnlinked) {
  EXPECT_EQ(history_load(layout, keys).value(), json::object());
  // This store holds no key. With no file there is nothing to open, so a computer that is not
  // linked reads an empty history and gets no "not linked" error.
  melvok_test::FakeKeyStore empty;
  EXPECT_EQ(history_load(layout, empty.keys()).value(), json::object());
}

TEST_F(HistoryFile, OnDiskItIsSealedRawDeflateOfCompactJsonInByteOrder) {
  History h = json::object();
  h["b"] = 1;
  h["a"] = json::array({2, "x"});
  h["B"] = json{{"z", true}, {"Z", nullptr}};
  h["\xc3\xa9"] = "e acute";  // 0xC3 sorts after every ASCII byte
  h["~"] = 1.5;
  ASSERT_TRUE(history_save(layout, keys, h));

  const std::string sealed = melvok_test::file_read(layout.history());
  // Opened and inflated step by step with the test's own zlib code, so a mistake shared by the
  // saving and loading sides would still show.
  const std::string text = inflate_raw(store_open(key, "history", sealed).value());
  // The keys were added as b, a, B and so on, but stand in byte order: B (0x42), a (0x61), b
  // (0x62), ~ (0x7E), then 0xC3. The nested object follows the same rule, with Z before z, and
  // there are no blanks.
  EXPECT_EQ(text, "{\"B\":{\"Z\":null,\"z\":true},\"a\":[2,\"x\"],\"b\":1,\"~\":1.5,\"\xc3\xa9\":\"e acute\"}");

  struct stat st {};
  ASSERT_EQ(::stat(layout.history().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(melvok_test::part_files(dir.path()).empty());
}

TEST_F(HistoryFile, NumbersKeepTheirKindsAndUnknownKeysStay) {
  const std::string text =
      R"({"big":18446744073709551615,"float":1.0,"half":0.5,"int":1,"neg":-9223372036854775808,)"
      R"("nested":{"deep":[[{"x":[]}]],"unknown":{"kept":"as is"}},"zero":0,"exp":1e300,"negzero":-0.0})";
  write_sealed_text(text);
  auto h = history_load(layout, keys).value();
  EXPECT_TRUE(h["float"].is_number_float());
  EXPECT_TRUE(h["int"].is_number_integer());
  EXPECT_FALSE(h["int"].is_number_float());
  // 18446744073709551615 is the largest 64-bit unsigned value and does not fit a signed integer.
  // Reading it as a double would lose its last digits.
  EXPECT_TRUE(h["big"].is_number_unsigned());
  EXPECT_EQ(h["big"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(h["neg"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(h["nested"]["unknown"]["kept"], "as is");

  ASSERT_TRUE(history_save(layout, keys, h));
  const std::string again = history_unpack(kKeyText, "history", melvok_test::file_read(layout.history())).value();
  // The saved text is compared with a fresh parse written out again and not with the literal,
  // whose keys are not in sorted order.
  EXPECT_EQ(again, history_text(json::parse(text)));
  auto back = history_load(layout, keys).value();
  EXPECT_EQ(back, h);
  // json compares 1 and 1.0 as equal, so the equality above would not notice a number that changed
  // its kind. These checks do.
  EXPECT_TRUE(back["float"].is_number_float());
  EXPECT_TRUE(back["negzero"].is_number_float());
  EXPECT_TRUE(back["zero"].is_number_integer());
}

TEST(HistoryText, WritesWhatTheLibraryWrites) {
  const std::vector<json> values = {
      json::object(),
      json::array(),
      json{{"", ""}, {"k", json::array({json::object(), json::array(), nullptr, true, false})}},
      json{{"text", "plain ascii"}, {"quote", "say \"hi\""}, {"slash", "a\\b/c"}},
      json{{"controls", std::string("\x01\x1f\n\r\t\b\f", 7)}, {"del", "\x7f"}, {"nul", std::string("a\0b", 3)}},
      json{{"utf8", "caf\xc3\xa9 \xf0\x9f\x99\x82 \xe2\x80\xa8"}, {"\xc3\xa9", 1}},
      json{{"bad", std::string("\xff\xfe ok \xc3")}, {"bad key \xff", 2}},
      json{{"ints", json::array({0, -1, 1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::uint64_t>::max()})}},
      json{{"floats", json::array({0.0, -0.0, 1.0, 0.1, 1e300, -2.5e-300, 123456789.125})}},
      json::parse(R"({"deep":[[[{"a":[{"b":{"c":[1,2,{"d":"e"}]}}]}]]]})"),
  };
  for (const auto& v : values) {
    // The library's `replace` mode turns bytes that are not UTF-8 into U+FFFD where the default
    // would throw, and history_text has to do the same. The failure message is dumped with
    // non-ASCII characters escaped, so a bad row prints readably.
    EXPECT_EQ(history_text(v), v.dump(-1, ' ', false, json::error_handler_t::replace)) << v.dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

// A long text is deflated in pieces side by side; the pieces joined are one stream.
TEST(HistoryDeflate, PiecesMakeOneStream) {
  // The sizes cover an empty text, a short one, one byte below 1 MiB, exactly 1 MiB, an uneven
  // length above 3 MiB and a full 9 MiB.
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                           (std::size_t{3} << 20) + 12'345, std::size_t{9} << 20}) {
    std::string text;
    text.reserve(size);
    std::uint32_t x = static_cast<std::uint32_t>(size);
    while (text.size() < size) {
      // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on each run. When the
      // top four bits are zero, about one step in sixteen, a single byte from 0 to 15 is added;
      // otherwise a short id object is.
      x = x * 1664525u + 1013904223u;
      text += (x >> 28) ? "{\"id\":\"" + std::to_string(x % 9973) + "\"}," : std::string(1, static_cast<char>(x >> 24));
    }
    // The last piece added may overshoot, so the text is cut to the exact size under test.
    text.resize(size);
    const std::string packed = history_deflate(text);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text. The stream
    // is read by plain zlib here and by history_inflate below, so it must be valid for both.
    EXPECT_TRUE(inflate_raw(packed) == text) << size;
    EXPECT_TRUE(history_inflate(packed).value() == text) << size;
  }
}

TEST_F(HistoryFile, TextThatIsNotUtf8NeverStopsASave) {
  History h = json::object();
  h["name"] = std::string("bad \xff byte");
  ASSERT_TRUE(history_save(layout, keys, h));
  // The bad byte comes back as EF BF BD, the UTF-8 form of U+FFFD. The save replaces it, because a
  // load refuses text that is not valid UTF-8.
  EXPECT_EQ(history_load(layout, keys).value()["name"], "bad \xef\xbf\xbd byte");
}

TEST_F(HistoryFile, KeyProblemsAreReportedAsTheirOwn) {
  // The file has to exist before the keys are tried: a missing one loads as an empty history
  // whatever the key store holds.
  write_sealed_text("{}");
  struct Case {
    std::string what;
    std::optional<std::string> key_text;
    std::optional<std::string> store_failure;
    std::string error;
  };
  // A well-formed but wrong key is found out when the data is opened; the others fail before that.
  // Dropping two hex digits leaves 31 bytes. The upper-case row spells the same key value and is
  // still refused. A failing key store has its own message passed on unchanged, even though the
  // key is there.
  const std::vector<Case> cases = {
      {"another key", kOtherKeyText, std::nullopt, "the sealed data is damaged"},
      {"no key", std::nullopt, std::nullopt, "not linked"},
      {"a short key", kKeyText.substr(2), std::nullopt, "the storage key is not 32 bytes"},
      {"upper case", "8C" + kKeyText.substr(2), std::nullopt, "the storage key is not 32 bytes"},
      {"key store down", kKeyText, "the system's key store: no reply", "the system's key store: no reply"},
  };
  for (const auto& c : cases) {
    melvok_test::FakeKeyStore s;
    if (c.key_text) s.put("storage-key", *c.key_text);
    if (c.store_failure) s.fail_get(*c.store_failure);
    auto loaded = history_load(layout, s.keys());
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error(), c.error) << c.what;
  }
  melvok_test::FakeKeyStore short_key;
  short_key.put("storage-key", kKeyText.substr(2));
  EXPECT_EQ(history_save(layout, short_key.keys(), json::object()).error(), "the storage key is not 32 bytes");
  melvok_test::FakeKeyStore no_key;
  EXPECT_EQ(history_save(layout, no_key.keys(), json::object()).error(), "not linked");
  EXPECT_EQ(history_unpack(kKeyText.substr(1), "history", melvok_test::file_read(layout.history())).error(),
            "the storage key is not 32 bytes");
  // The key is right and only the name differs, so sealed data opens only under the name it was
  // sealed with.
  EXPECT_EQ(history_unpack(kKeyText, "wallpaper", melvok_test::file_read(layout.history())).error(),
            "the sealed data is damaged");
}

TEST_F(HistoryFile, BadContentIsTheStoredHistoryIsDamaged) {
  const std::string good = deflate_raw("{\"a\":1}");
  std::string deep;
  // 129 arrays inside the object of the "too deep" row make 130 levels. The brackets are balanced,
  // so the depth is all that is wrong with it.
  for (int i = 0; i < 129; ++i) deep += "[";
  for (int i = 0; i < 129; ++i) deep += "]";
  struct Case {
    std::string what;
    std::string packed;
  };
  const std::vector<Case> cases = {
      {"not deflate", "this is not a deflate stream at all"},
      {"empty", ""},
      {"cut stream", good.substr(0, good.size() - 2)},
      {"bytes after the stream", good + "x"},
      {"zlib wrapper", [] {
         // compress writes the zlib format, with a header and checksum around the deflate data.
         // `n` goes in as the room available and comes back as the length written, to which the
         // buffer is then cut.
         std::string out(64, '\0');
         uLongf n = out.size();
         compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>("{}"), 2);
         out.resize(n);
         return out;
       }()},
      {"not JSON", deflate_raw("{\"a\":")},
      {"two values", deflate_raw("{} {}")},
      {"an array", deflate_raw("[]")},
      {"a string", deflate_raw("\"history\"")},
      {"too deep", deflate_raw("{\"x\":" + deep + "}")},
      {"broken UTF-8", deflate_raw("{\"a\":\"\xff\"}")},
  };
  for (const auto& c : cases) {
    write_sealed_packed(c.packed);
    auto loaded = history_load(layout, keys);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error(), "the stored history is damaged") << c.what;
  }
  // The undamaged stream goes through the same helper and loads, so the refusals above came from
  // the content and not from the way the file was written.
  write_sealed_packed(good);
  EXPECT_EQ(history_load(layout, keys).value(), json({{"a", 1}}));
}

TEST(HistoryInflate, TheBoundIsExact) {
  const std::string text(5000, 'q');
  const std::string packed = deflate_raw(text);
  EXPECT_EQ(history_inflate(packed, 5000).value(), text);
  // The bound is the largest size still accepted: 5000 bytes pass with 5000 and fail with 4999.
  // The last line shows the same at the bottom, where an empty text fits a bound of 0.
  EXPECT_EQ(history_inflate(packed, 4999).error(), "the stored history is damaged");
  EXPECT_EQ(history_inflate(packed, 0).error(), "the stored history is damaged");
  EXPECT_EQ(history_inflate(deflate_raw(""), 0).value(), "");
}

// Past the part of the output that is kept (32 MiB) the stream is counted and inflated a
// second time into a buffer of its size.
TEST(HistoryInflate, LargeHistoriesInflateWhole) {
  std::string text = "{\"pad\":\"";
  text.reserve(40u << 20);
  std::uint32_t x = 1;
  while (text.size() < (40u << 20)) {
    x = x * 1664525u + 1013904223u;
    // x >> 27 lies between 0 and 31, so the bytes run from 'a' up to 0x80. Not all of that is
    // valid UTF-8, which does not matter because the text is inflated here but not parsed.
    text.push_back(static_cast<char>('a' + (x >> 27)));
  }
  text += "\"}";
  const auto inflated = history_inflate(deflate_raw(text));
  ASSERT_TRUE(inflated);
  EXPECT_TRUE(*inflated == text);
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches only at the start of a line, so `field` is given with its colon. stol skips the
    // blanks before the number and stops at the unit after it. A field that is not found gives -1.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// "{}" and 600 MiB of blanks is one JSON object, so only the bound refuses it.
TEST_F(HistoryFile, AnInflateBombIsRefusedWithBoundedMemory) {
  {
    // The deflater and its output live only inside this block, so they are gone before the memory
    // is measured.
    Deflater d(1);
    d.add("{}");
    const std::string blanks(1 << 20, ' ');
    for (int i = 0; i < 600; ++i) d.add(blanks);
    write_sealed_packed(d.finish());
  }
  // The 600 MiB pack into less than 4 MiB, so the file's size on disk gives no hint of what it
  // inflates to.
  ASSERT_LT(std::filesystem::file_size(layout.history()), 4u << 20);

  // Peak memory from here on: writing 5 to clear_refs resets the high-water mark.
  std::ofstream clear("/proc/self/clear_refs");
  // The flush sends the write to the kernel at once, so the stream's state on the next line tells
  // whether the reset was accepted.
  clear << "5" << std::flush;
  if (!clear) GTEST_SKIP() << "the peak memory cannot be reset here";
  const long before = status_kib("VmRSS:");
  // Confirms the reset: the peak must lie within 1 MiB of the current use. Otherwise memory used
  // while building the file would count towards the load.
  ASSERT_LE(status_kib("VmHWM:") - before, 1024);

  auto loaded = history_load(layout, keys);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "the stored history is damaged");
  const long peak_growth_mib = (status_kib("VmHWM:") - before) / 1024;
  EXPECT_LT(peak_growth_mib, 100) << "inflating must not hold the bomb's output";
  std::printf("peak memory growth while refusing the bomb: %ld MiB\n", peak_growth_mib);
}

TEST_F(HistoryFile, TheKeptCopyServesOnlyTheFileAndKeyItWasKeptFor) {
  HistoryMemo memo;
  History first = json{{"n", 1}, {"conversations", json::array()}};
  ASSERT_TRUE(history_save(layout, keys, first, memo));
  auto loaded = history_load(layout, keys, memo).value();
  EXPECT_EQ(loaded, first);
  loaded["n"] = 99;  // a copy: changing it changes nothing kept
  EXPECT_EQ(history_load(layout, keys, memo).value(), first);

  // Another writer replaces the file: read anew.
  History second = json{{"n", 2}};
  // Saved without the memo, as another process would do it. The memo still holds `first`, and the
  // load has to notice that the file is no longer the one it was kept for.
  ASSERT_TRUE(history_save(layout, keys, second));
  EXPECT_EQ(history_load(layout, keys, memo).value(), second);
  EXPECT_EQ(history_load(layout, keys, memo).value(), second);

  // Another writer's file that does not open: the error, not the kept copy.
  write_sealed_packed("junk");
  EXPECT_EQ(history_load(layout, keys, memo).error(), "the stored history is damaged");

  // A removed or replaced key is never answered from memory.
  ASSERT_TRUE(history_save(layout, keys, first, memo));
  melvok_test::FakeKeyStore without;
  // The file is unchanged and the memo was filled by the save just above, so only the check of the
  // key can produce this error.
  EXPECT_EQ(history_load(layout, without.keys(), memo).error(), "not linked");
  melvok_test::FakeKeyStore other;
  other.put("storage-key", kOtherKeyText);
  EXPECT_EQ(history_load(layout, other.keys(), memo).error(), "the sealed data is damaged");
  // The two failed loads did no lasting harm: with the right key the same memo still gives the
  // right document.
  EXPECT_EQ(history_load(layout, keys, memo).value(), first);

  // A removed file is an empty history again.
  std::filesystem::remove(layout.history());
  EXPECT_EQ(history_load(layout, keys, memo).value(), json::object());

  // A forgotten memo reads the file.
  ASSERT_TRUE(history_save(layout, keys, first, memo));
  memo.forget();
  EXPECT_EQ(history_load(layout, keys, memo).value(), first);
}

TEST(HistoryFileLayout, NoDataFolderIsAnError) {
  melvok_test::FakeKeyStore s;
  // A valid key is stored so that the missing folder is the one thing left to fail, for the load
  // and for the save.
  s.put("storage-key", kKeyText);
  EXPECT_EQ(history_load(md::DataLayout(), s.keys()).error(), "could not find the home folder");
  EXPECT_EQ(history_save(md::DataLayout(), s.keys(), json::object()).error(), "could not find the home folder");
}

}  // namespace
