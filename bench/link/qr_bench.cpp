// link_bench [--benchmark_...]: figures for device linking.
//
//   BM_QrReadLinkCode   qr_read_luma of a 1024 × 1024 grey picture holding the linking code
//                       (about 130 characters, level M) at 8 pixels a module in its middle,
//                       the size of a screenshot or a large camera frame. Goal: at most 20 ms.
//   BM_QrReadNothing    the same picture size with no code in it (the reader's whole search).
//   BM_QrRowsLinkCode   qr_rows of the linking code's text.
#include <benchmark/benchmark.h>

#include <string>

#include "people/qr/qr.hpp"
#include "people/qr_picture.hpp"

namespace {

using melvok_desktop::people::qr_read_luma;
using melvok_desktop::people::qr_rows;

const std::string kLinkText =
    "melvok://link?v=1&id=3f2b9c4e-8a1d-4e6f-9b0c-5d7e1a2b3c4d&s=q9Xz-3Lm_Pw7RtYb2Nc8Vg"
    "&c=Hk4_pR2x-Lq9Wm3Zt7Yb1Nc5Vg8Jd0Fs6Ea2Ou4Ix9K";

void BM_QrReadLinkCode(benchmark::State& state) {
  const auto rows = qr_rows(kLinkText);
  if (!rows) {
    state.SkipWithError(rows.error().c_str());
    return;
  }
  const int scale = 8;
  melvok_test::GreyPicture picture(1024, 1024);
  const std::uint64_t at = (1024 - melvok_test::qr_side(*rows, scale)) / 2;
  melvok_test::qr_draw(picture, *rows, at, at, scale);
  for (auto _ : state) {
    auto text = qr_read_luma(picture.width, picture.height, picture.luma);
    if (!text || *text != kLinkText) {
      state.SkipWithError("the code was not read back");
      return;
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_QrReadLinkCode)->Unit(benchmark::kMillisecond);

void BM_QrReadNothing(benchmark::State& state) {
  melvok_test::GreyPicture picture(1024, 1024);
  for (std::size_t i = 0; i < picture.luma.size(); ++i) picture.luma[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  for (auto _ : state) benchmark::DoNotOptimize(qr_read_luma(picture.width, picture.height, picture.luma));
}
BENCHMARK(BM_QrReadNothing)->Unit(benchmark::kMillisecond);

void BM_QrRowsLinkCode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qr_rows(kLinkText));
}
BENCHMARK(BM_QrRowsLinkCode)->Unit(benchmark::kMicrosecond);

}  // namespace
