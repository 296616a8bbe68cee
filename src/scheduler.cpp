#include "scheduler.h"

#include <limits>
#include <thread>

#include "intake/settle.h"
#include "pass/pass.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/signals.h"

namespace wexlo {

namespace {

// The first tick due strictly after `now`.
Clock::TimePoint nextTick(Clock::TimePoint start, std::chrono::nanoseconds period,
                          Clock::TimePoint now) {
    const int64_t elapsed = std::chrono::nanoseconds(now - start).count();
    const int64_t step = period.count();
    const int64_t ticks = elapsed < 0 ? 0 : elapsed / step + 1;
    const int64_t headroom = std::chrono::nanoseconds(Clock::TimePoint::max() - start).count();
    // A period of centuries must not overflow the clock: such a tick never comes.
    if (ticks > headroom / step) return Clock::TimePoint::max();
    return start + std::chrono::nanoseconds(ticks * step);
}

// Two Wexlos in one own folder (the working directory) would settle each
// other's running extractions as cut off, so none runs without the lock: a
// lock file that is there but cannot be opened stops the start as well.
void holdOwnFolder(const Host& host) {
    const std::string lock = pendingLockPath(host);
    const Status err = host.disk.lockForProcess(lock);
    if (!err) return;
    if (err->kind == ErrorKind::Busy)
        fatalf("另一个 Wexlo 正在使用工作目录 %s", {host.ownFolder.path()});
    fatalf("无法打开锁文件 %s，无法确认没有另一个 Wexlo 正在使用工作目录: %v",
           {lock, ownFileError(host, *err)});
}

}  // namespace

std::chrono::nanoseconds passPeriod(int64_t intervalMinutes) {
    const uint64_t wrapped = static_cast<uint64_t>(intervalMinutes) * 60'000'000'000ULL;
    const auto period = static_cast<int64_t>(wrapped);
    return std::chrono::nanoseconds(period > 0 ? period : 300'000'000'000LL);
}

void runTicks(const RunContext& ctx, Clock& clock, Clock::TimePoint start,
              std::chrono::nanoseconds period, const std::function<void()>& pass) {
    Clock::TimePoint next = nextTick(start, period, start);
    for (;;) {
        if (clock.waitUntil(ctx, next)) return;
        // A tick is taken now; ticks that fell due during the pass below are
        // dropped but one, which is taken right after it.
        next = nextTick(start, period, clock.now());
        if (ctx.cancelled()) return;
        pass();
    }
}

int runScheduler(Host& host, Config cfg, bool zoneMark) {
    ExtractionState state(host);
    state.zoneMark = zoneMark;
    holdOwnFolder(host);
    settlePendingExtraction(host, cfg, state.unsettledRecords);

    RunContext ctx;
    subscribeStopSignals();
    std::thread watcher([&ctx] {
        waitForStopSignal();
        logf("收到退出信号，正在停止...");
        ctx.cancel();
    });

    // Every pass runs here, in the main flow, never in the watcher: 7-Zip is
    // tied to the thread that starts it and must not die when a thread ends.
    logf("首次执行扫描和解压...");
    scanAndExtract(ctx, cfg, state);

    const std::chrono::nanoseconds period = passPeriod(cfg.Interval);
    const Clock::TimePoint start = host.clock.now();
    logf("定时任务已启动，每隔 %d 分钟执行一次（按 Ctrl+C 退出）", {cfg.Interval});
    runTicks(ctx, host.clock, start, period, [&] {
        logf("定时触发：开始扫描和解压...");
        scanAndExtract(ctx, cfg, state);
    });

    // Only the watcher cancels, and cancelling is the last thing it does.
    logf("程序已退出");
    watcher.join();
    return 0;
}

}  // namespace wexlo
