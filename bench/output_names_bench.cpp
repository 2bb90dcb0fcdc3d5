// Reserving final names for many incoming files: 10,000 files that all carry one name (as
// "IMG.JPG" or "FullSizeRender.jpg" do) against 10,000 distinct names, into an empty folder,
// with a reservation set already holding 10,000 earlier "a.jpg" files (FILES, the first
// argument, instead of 10,000). Prints files per second
// for each and their ratio; a repeated name should cost what a fresh one costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "base/strformat.h"
#include "sandbox.h"
#include "transfer/output_names.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int kFiles = 10'000;  // the first argument, when given

// Files per second of reserving kFiles names made by nameOf in a folder of its own.
template <class NameOf>
double reservePerSecond(App& a, const fs::path& dir, NameOf nameOf) {
  fs::create_directories(dir);
  const auto start = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    benchmark::DoNotOptimize(reserveUniquePath(a.reservations, dir.string(), nameOf(i)));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return kFiles / seconds;
}

void run() {
  auto box = testing::makeSandbox();
  App& a = *box->app;
  const fs::path root = box->root() / "names";
  // The busy receiver's history: many earlier files of one common name.
  reservePerSecond(a, root / "history", [](int) { return std::string("a.jpg"); });

  const double distinct =
      reservePerSecond(a, root / "distinct", [](int i) { return strformat("IMG_%05d.JPG", i); });
  const double repeated =
      reservePerSecond(a, root / "repeated", [](int) { return std::string("IMG.JPG"); });
  const double history =
      reservePerSecond(a, root / "history", [](int) { return std::string("a.jpg"); });
  std::printf("reserve %d distinct names:            %10.0f files/s\n", kFiles, distinct);
  std::printf("reserve %d x \"IMG.JPG\":               %10.0f files/s\n", kFiles, repeated);
  std::printf("reserve %d more \"a.jpg\" after as many: %8.0f files/s\n", kFiles, history);
  std::printf("repeated / distinct: %.2f (goal >= 0.80)\n", repeated / distinct);
}

}  // namespace
}  // namespace pelicove

int main(int argc, char** argv) {
  if (argc > 1) pelicove::kFiles = std::max(1, std::atoi(argv[1]));
  pelicove::run();
  return 0;
}
