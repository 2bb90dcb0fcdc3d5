// The window's painting. Prints the time of one paint of the busiest state (a manual transfer at
// 40 % with its speed, a QR code and the "Update available" notice) through a recording canvas
// (the layout logic and the state copy alone) and through QtCanvas onto an off-screen image at
// device pixel ratios 1 and 2; then how many paints per second the real window (Qt's offscreen
// platform) makes while a 1 GiB transfer's progress arrives in 4096 chunks of 256 KiB, reported by
// the receive engine's own progress event from another thread: as fast as possible, and paced
// over about 2 seconds; each also with a repaint request after every chunk, the worst a caller
// could do. The window paints at most once per 100 ms, so at most about 10 paints a second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "recording_canvas.h"
#include "sandbox.h"
#include "status/progress_events.h"
#include "status/transfer_tasks.h"
#include "ui/paint.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_canvas.h"
#include "window_states.h"

namespace pelicove {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChunks = 4096;
constexpr int64_t kChunkBytes = 256 * 1024;
constexpr int64_t kFileBytes = kChunks * kChunkBytes;  // 1 GiB

// A sandbox whose App reads the system clock, as the progress event's spacing of repaint
// requests (0.4 s) needs.
std::unique_ptr<testing::Sandbox> newSandbox() {
  testing::SandboxOptions o;
  o.pinnedClock = false;
  return testing::makeSandbox(o);
}

// A manual transfer at 40 % of its file with 2 MB/s, a QR code, and a "normal" update.
void busiestState(App& a) {
  {
    MutexLock lock(a.sessions.mu);
    a.sessions.qr.bgra = testing::qrChecker(29, 8);
    a.sessions.qr.width = a.sessions.qr.height = 29 * 8;
  }
  {
    MutexLock lock(a.board.mu);
    testing::manualTransferAt40PercentLocked(a.board);
  }
  MutexLock lock(a.update.mu);
  a.update.updateAvailable = true;
  a.update.updateLevel = "normal";
  a.update.updatePolicy.LatestVersion = "0.7.0";
}

void WindowPaintRecordingCanvas(benchmark::State& state) {
  auto box = newSandbox();
  busiestState(*box->app);
  testing::RecordingCanvas canvas;
  for (auto _ : state) {
    canvas.calls.clear();
    ui::paint(*box->app, false, canvas, ui::kWindowWidth, ui::kWindowHeight);
    benchmark::DoNotOptimize(canvas.calls.data());
  }
  state.counters["calls"] = static_cast<double>(canvas.calls.size());
}

// state.range(0): the device pixel ratio in tenths.
void WindowPaintQtCanvas(benchmark::State& state) {
  auto box = newSandbox();
  busiestState(*box->app);
  const double dpr = static_cast<double>(state.range(0)) / 10.0;
  QImage image(static_cast<int>(ui::kWindowWidth * dpr), static_cast<int>(ui::kWindowHeight * dpr),
               QImage::Format_RGB32);
  image.setDevicePixelRatio(dpr);
  for (auto _ : state) {
    QPainter painter(&image);
    ui::QtCanvas canvas(painter);
    ui::paint(*box->app, false, canvas, ui::kWindowWidth, ui::kWindowHeight);
  }
  state.counters["device_pixels"] = static_cast<double>(image.width()) * image.height();
}

// state.range(0): microseconds between chunks (0: as fast as possible); state.range(1): 1 to ask
// for a repaint after every chunk as well.
void WindowPaintsDuringGigabyteTransfer(benchmark::State& state) {
  const auto gap = std::chrono::microseconds(state.range(0));
  const bool everyChunk = state.range(1) != 0;
  double seconds = 0, paints = 0, requests = 0;
  for (auto _ : state) {
    auto box = newSandbox();
    App& a = *box->app;
    auto window = std::make_unique<ui::MainWindow>(&a);
    window->attachToApp();
    std::atomic<int> refreshRequests{0};
    {
      // Counts the requests that reach the window's post.
      MutexLock lock(a.board.mu);
      a.board.onRefresh = [post = a.board.onRefresh, &refreshRequests] {
        refreshRequests.fetch_add(1);
        post();
      };
    }
    window->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    transferState t;
    t.TransferID = "t-gigabyte";
    t.SessionID = "s-bench";
    t.Status = "active";
    fileState f;
    f.ID = "f-1";
    f.Name = "IMG_0001.MOV";
    f.Size = kFileBytes;
    t.Files.push_back(f);
    startReceiving(a.board, ReceiveMode::Direct, t);
    beginReceivingFile(a.board, ReceiveMode::Direct, t, t.Files[0]);

    const int paints0 = window->paintCount();
    const int requests0 = refreshRequests.load();
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread receiver([&] {
      auto next = Clock::now();
      for (int i = 1; i <= kChunks; ++i) {
        if (gap.count() > 0) {
          next += gap;
          std::this_thread::sleep_until(next);
        }
        t.Files[0].Offset = i * kChunkBytes;
        updateReceivingProgress(a.board, ReceiveMode::Direct, t, t.Files[0]);
        if (everyChunk) refresh(a.board);
      }
      done = true;
    });
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto end = Clock::now();
    receiver.join();
    // The paint still armed for the last request, if any.
    settle.restart();
    while (settle.elapsed() < 250) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    seconds += std::chrono::duration<double>(end - start).count();
    paints += window->paintCount() - paints0;
    requests += refreshRequests.load() - requests0;
    window.reset();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["transfer_s"] = seconds / n;
  state.counters["refresh_requests"] = requests / n;
  state.counters["paints"] = paints / n;
  // Over the transfer and the 250 ms after it, and at least one second: the first paint of a
  // shorter transfer comes at once, which is no rate.
  state.counters["paints_per_s"] = paints / std::max(seconds + n * 0.25, n * 1.0);
}

BENCHMARK(WindowPaintRecordingCanvas)->Unit(benchmark::kMicrosecond);
BENCHMARK(WindowPaintQtCanvas)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(WindowPaintsDuringGigabyteTransfer)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({500, 0})
    ->Args({500, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace pelicove

int main(int argc, char** argv) {
  // The real window, without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "window_paint_bench";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
