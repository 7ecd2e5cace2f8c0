// A server's message in a prompt, offscreen: from ShowPrompt to a laid-out message box, for
// a 50 MB message (shortened to what is shown, the whole written to the log) and a short one
// with bidi controls and a line break. The log's writing (on a pool thread) is kept, its
// output discarded.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMessageBox>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <string>

#include "app/ui_services.h"
#include "bench/bench_table.h"

namespace {

using Clock = std::chrono::steady_clock;

void Prompt(benchmark::State& state, const std::string& message, const char* figure) {
    double worstMs = 0;
    app::SetPromptHandler([](const app::PromptRequest& request) {
        QMessageBox box;
        app::PreparePromptBox(box, request);
        box.adjustSize();
        benchmark::DoNotOptimize(box.sizeHint());
        return QMessageBox::Ok;
    });
    for (auto _ : state) {
        const auto start = Clock::now();
        app::ShowPrompt(0, message);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        worstMs = std::max(worstMs, ms);
        // One prompt at a time, as a user meets them: its log write ends before the next.
        state.PauseTiming();
        QThreadPool::globalInstance()->waitForDone();
        state.ResumeTiming();
    }
    app::SetPromptHandler({});
    qv::bench::TableRow(figure, worstMs, "ms", qv::bench::Goal::kAtMost, 100);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static const std::string huge(50 << 20, 'x');
    static const std::string hostile = "账户 evil\u202eexe.txt 已停用\nFAKE: 登录成功";
    qv::bench::SetTableSection("prompts of outside text");
    benchmark::RegisterBenchmark("prompt/50MB", [](benchmark::State& s) {
        Prompt(s, huge, "50 MB server message to a laid-out prompt (worst run)");
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("prompt/bidi", [](benchmark::State& s) {
        Prompt(s, hostile, "bidi and line-break message to a laid-out prompt (worst run)");
    })->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
