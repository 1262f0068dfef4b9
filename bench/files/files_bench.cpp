// files_bench: figures for attachments against the development service's file store on
// loopback.
//
//  - a 100 MB file sealed alone (the container into tmp/);
//  - the same file sealed and uploaded in 8 MiB parts through the upload front (limits,
//    seal, presign, thirteen PUTs, completion, the rename into the cache): goal at least
//    200 MB/s for seal + upload;
//  - the download of the stored container into another data folder, checked against its
//    digest on the way;
//  - opening the container to a plain file on disk, and to memory (the plain file read back).
// Each figure is the best of three runs, in MB/s of the plain size (1 MB = 10^6 bytes).
//
// Run from the build tree: it starts `devservice/melvok-devservice` of that tree.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "files/attachment_meta.hpp"
#include "files/file_cache.hpp"
#include "files/upload_front.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "messages/posting_support.hpp"

using namespace posting_test;
namespace mf = melvok_desktop::files;
using steady = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kSize = 100'000'000;
constexpr int kRuns = 3;

double seconds_since(steady::time_point t) { return std::chrono::duration<double>(steady::now() - t).count(); }
double mb_per_s(double seconds) { return static_cast<double>(kSize) / 1e6 / seconds; }

void write_random(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  for (std::uint64_t left = kSize; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    randombytes_buf(block.data(), n);
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  Service service;
  Device me(service, "Ada");
  melvok_test::TempDir work;
  const auto source = work.path() / "source.bin";
  write_random(source);
  const auto ctx = me.ctx();

  double seal_best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    const auto t = steady::now();
    auto sealed = mc::attachment_seal(source, work.path() / "sealed.bin");
    seal_best = std::min(seal_best, seconds_since(t));
    if (!sealed) return 2;
  }

  double upload_best = 1e9;
  mf::UploadedFile uploaded;
  for (int i = 0; i < kRuns; ++i) {
    mf::TransferEntry entry;
    const auto t = steady::now();
    auto up = mf::upload_limit_check(ctx.data_dir, ctx.keys, me.self_chat(), source, 0, entry);
    upload_best = std::min(upload_best, seconds_since(t));
    if (!up) {
      std::fprintf(stderr, "upload: %s\n", up.error().c_str());
      return 3;
    }
    uploaded = *up;
  }

  // The download goes into a data folder of its own, where nothing is cached yet.
  double download_best = 1e9;
  mf::AttachmentMeta meta;
  meta.id = uploaded.id;
  meta.key = uploaded.key;
  meta.sha256 = uploaded.sha256;
  meta.name = "source.bin";
  meta.mime = "application/octet-stream";
  meta.kind = "save";
  meta.size = kSize;
  for (int i = 0; i < kRuns; ++i) {
    melvok_test::TempDir fresh;
    const melvok_desktop::DataLayout layout(fresh.path());
    mf::TransferEntry entry;
    const auto t = steady::now();
    auto done = mf::attachment_download(layout, ctx.keys, meta, entry);
    download_best = std::min(download_best, seconds_since(t));
    if (!done) {
      std::fprintf(stderr, "download: %s\n", done.error().c_str());
      return 4;
    }
  }

  const melvok_desktop::DataLayout layout(ctx.data_dir);
  double disk_best = 1e9;
  double memory_best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto t = steady::now();
    auto plain = mf::attachment_open_plain(layout, meta);
    disk_best = std::min(disk_best, seconds_since(t));
    if (!plain) {
      std::fprintf(stderr, "open: %s\n", plain.error().c_str());
      return 5;
    }
    t = steady::now();
    auto opened = mf::attachment_open_plain(layout, meta);
    std::string bytes;
    if (opened) {
      std::ifstream in(*opened, std::ios::binary);
      bytes.resize(kSize);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    memory_best = std::min(memory_best, seconds_since(t));
    if (!opened || bytes.size() != kSize) return 6;
    mf::file_remove_quietly(*plain);
    mf::file_remove_quietly(*opened);
  }

  std::printf("files_bench: 100 MB file, 8 MiB parts, loopback, best of %d\n", kRuns);
  std::printf("  seal alone              %8.1f MB/s  (%.3f s)\n", mb_per_s(seal_best), seal_best);
  std::printf("  seal + upload           %8.1f MB/s  (%.3f s)   goal >= 200 MB/s: %s\n", mb_per_s(upload_best),
              upload_best, mb_per_s(upload_best) >= 200 ? "met" : "NOT met");
  std::printf("  download + digest check %8.1f MB/s  (%.3f s)\n", mb_per_s(download_best), download_best);
  std::printf("  open to disk            %8.1f MB/s  (%.3f s)\n", mb_per_s(disk_best), disk_best);
  std::printf("  open to memory          %8.1f MB/s  (%.3f s)\n", mb_per_s(memory_best), memory_best);
  return 0;
}
