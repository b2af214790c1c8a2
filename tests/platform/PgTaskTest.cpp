// Background tasks without a user interface: the throttled notifications of the
// progress object, the order of a run, cancelling, and the hand-over of the texts
// between a worker and a reader (run this file under ThreadSanitizer too).

#include "platform/PgTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace velm;

namespace {

// A clock the test moves by hand; the throttles read it under the progress lock.
struct ManualClock {
    std::int64_t now = 1000;
    TaskClock clock()
    {
        return [this] { return now; };
    }
};

// Records each code with the status and position current when it was posted.
struct RecordingSink : TaskNotificationSink {
    explicit RecordingSink(const CPgTaskProgress &progress)
        : progress(progress)
    {
    }
    void post(int code) override { posts.push_back({code, progress.state()}); }
    std::vector<int> codes() const
    {
        std::vector<int> result;
        for (const TaskNotice &n : posts)
            result.push_back(n.code);
        return result;
    }

    const CPgTaskProgress &progress;
    std::vector<TaskNotice> posts;
};

// A sink for threaded runs: the codes in arrival order, and a way to wait for one.
struct ThreadSink : TaskNotificationSink {
    void post(int code) override
    {
        {
            std::lock_guard lock(mutex);
            codes.push_back(code);
        }
        arrived.notify_all();
    }
    bool waitFor(int code)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(codes.begin(), codes.end(), code) != codes.end();
        });
    }
    std::vector<int> received()
    {
        std::lock_guard lock(mutex);
        return codes;
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> codes;
};

// A task whose work is given as a function, recording its OnFinish call.
class ScriptedTask : public CPgTask {
public:
    ScriptedTask(bool withLog, std::function<void(CPgTaskProgress &)> work)
        : CPgTask("Scripted", withLog), m_work(std::move(work))
    {
    }
    int Run(CPgTaskProgress &progress) override
    {
        m_work(progress);
        return 1;
    }
    void OnFinish(CPgTaskProgress &progress, bool stopped, const std::string &text) override
    {
        finishCalls.push_back({stopped, text, progress.logText()});
        if (onFinish)
            onFinish();
    }

    struct FinishCall {
        bool stopped;
        std::string text;
        std::string log;
    };
    std::vector<FinishCall> finishCalls;
    std::function<void()> onFinish;

private:
    std::function<void(CPgTaskProgress &)> m_work;
};

// The demonstration task as it stands, with OnFinish recorded.
class DemoTask : public CPgTask {
public:
    DemoTask()
        : CPgTask("Demo", false)
    {
    }
    void OnFinish(CPgTaskProgress &, bool stopped, const std::string &) override
    {
        finished = true;
        finishedStopped = stopped;
    }
    bool finished = false;
    bool finishedStopped = false;
};

} // namespace

// --- throttling ---

TEST(TaskProgressThrottle, ProgressIsPostedOncePer100MsWithTheTextCurrentWhenPosted)
{
    ManualClock time;
    CPgTaskProgress progress(time.clock());
    RecordingSink sink(progress);
    progress.setSink(&sink);

    progress.SetProgress("a", 1); // nothing posted yet: goes out at once
    time.now = 1050;
    progress.SetProgress("b", 2);
    progress.SetProgress("c", 3);
    time.now = 1100; // exactly 100 ms is not "more than" 100 ms
    progress.SetProgress("d", 4);
    time.now = 1101;
    progress.SetProgress("e", -1); // a negative position keeps the previous one

    ASSERT_EQ(sink.codes(), (std::vector<int>{TaskProgress, TaskProgress}));
    EXPECT_EQ(sink.posts[0].state.status, "a");
    EXPECT_EQ(sink.posts[0].state.position, 1);
    EXPECT_EQ(sink.posts[1].state.status, "e");
    EXPECT_EQ(sink.posts[1].state.position, 4);

    // The texts of the unposted calls were stored all the same.
    time.now = 1150;
    progress.SetProgress("f", 7);
    EXPECT_EQ(sink.posts.size(), 2u);
    EXPECT_EQ(progress.statusText(), "f");
    EXPECT_EQ(progress.position(), 7);
}

TEST(TaskProgressThrottle, LogHasItsOwnThrottleAndErrorsArePostedAtOnce)
{
    ManualClock time;
    CPgTaskProgress progress(time.clock());
    RecordingSink sink(progress);
    progress.setSink(&sink);

    progress.SetProgress("working", 5);
    progress.AddLog("a"); // a progress post does not hold back the first log post
    time.now = 1050;
    progress.AddLog("b");
    progress.AddError("E1");
    progress.AddError("E2\n");
    time.now = 1101; // more than 100 ms after the last throttled log post
    progress.AddLog("c");

    EXPECT_EQ(sink.codes(), (std::vector<int>{TaskProgress, TaskLog, TaskLog, TaskLog, TaskLog}));
    // Each error post already carries its error.
    EXPECT_EQ(sink.posts[2].state.error, "E1");
    EXPECT_EQ(sink.posts[3].state.log, "a\nb\nE1\nE2\n");
    // Errors go to both texts as they stand, each on a line of its own.
    EXPECT_EQ(progress.errorText(), "E1\nE2\n");
    EXPECT_EQ(progress.logText(), "a\nb\nE1\nE2\nc\n");
    EXPECT_EQ(progress.logTextFrom(4), "E1\nE2\nc\n");
    EXPECT_EQ(progress.logTextFrom(100), "");
}

TEST(TaskProgressThrottle, StopMakesSetProgressReturnFalseButProgressStillFlows)
{
    ManualClock time;
    CPgTaskProgress progress(time.clock());
    RecordingSink sink(progress);
    progress.setSink(&sink);

    EXPECT_TRUE(progress.SetProgress("one", 10));
    progress.stop();
    time.now = 2000;
    EXPECT_FALSE(progress.SetProgress("two", 60));

    // While stopping, the position must still reach the follower (the bar moves).
    ASSERT_EQ(sink.codes(), (std::vector<int>{TaskProgress, TaskProgress}));
    EXPECT_EQ(sink.posts[1].state.position, 60);
    EXPECT_TRUE(sink.posts[1].state.stopped);
}

TEST(TaskProgressThrottle, NothingIsPostedAfterTheSinkIsRemoved)
{
    CPgTaskProgress progress;
    RecordingSink sink(progress);
    progress.setSink(&sink);
    progress.AddError("first");
    progress.setSink(nullptr);
    progress.AddError("second");
    progress.AddLog("  then a message");
    progress.SetProgress("later", 3);

    EXPECT_EQ(sink.posts.size(), 1u);
    EXPECT_EQ(progress.errorText(), "first\nsecond");
    EXPECT_EQ(progress.logText(), "first\nsecond\n  then a message\n") << "never glued to an error";
}

// --- a whole run ---

TEST(TaskRun, SynchronousRunPostsInOrderAndCallsOnFinishLast)
{
    std::vector<std::string> events;
    ScriptedTask task(true, [](CPgTaskProgress &progress) {
        progress.SetProgress("Loading", 10);
        progress.AddLog("first");
        progress.AddError("bad\n");
        progress.SetProgress("Later", 50); // throttled: the clock stands still
    });
    task.progress().setClock([] { return std::int64_t(5000); });
    task.onFinish = [&] { events.push_back("OnFinish"); };

    const SynchronousTaskRun run = runTaskSynchronously(task, [&](const TaskNotice &notice) {
        events.push_back("code " + std::to_string(notice.code));
    });

    EXPECT_EQ(events, (std::vector<std::string>{"code 0", "code 1", "code 3", "code 3", "code 2", "OnFinish"}));
    ASSERT_EQ(run.notices.size(), 5u);
    EXPECT_EQ(run.notices[0].state.status, "");
    EXPECT_EQ(run.notices[1].state.status, "Loading");
    // At TaskFinished the final state is there, including what the throttle held back.
    EXPECT_EQ(run.notices[4].state.status, "Later");
    EXPECT_EQ(run.notices[4].state.position, 50);
    EXPECT_EQ(run.notices[4].state.log, "first\nbad\n");

    EXPECT_FALSE(run.stopped);
    ASSERT_EQ(task.finishCalls.size(), 1u);
    EXPECT_FALSE(task.finishCalls[0].stopped);
    EXPECT_EQ(task.finishCalls[0].text, "");
}

TEST(TaskRun, DemonstrationRunEndsAtTheFirstStepAfterCancel)
{
    DemoTask task;
    // Cancel as soon as the first step is reported: its SetProgress already says stop.
    const SynchronousTaskRun run = runTaskSynchronously(task, [&](const TaskNotice &notice) {
        if (notice.code == TaskProgress)
            task.progress().stop();
    });

    ASSERT_EQ(run.notices.size(), 3u);
    EXPECT_EQ(run.notices[1].code, TaskProgress);
    EXPECT_EQ(run.notices[1].state.status, "Step 1");
    EXPECT_EQ(run.notices[1].state.position, 0);
    EXPECT_EQ(run.notices[2].code, TaskFinished);
    EXPECT_EQ(run.notices[2].state.status, "Step 1");
    EXPECT_TRUE(run.stopped);
    EXPECT_TRUE(task.finished);
    EXPECT_TRUE(task.finishedStopped);
}

TEST(TaskRun, DemonstrationRunOnAWorkerStopsWhenCancelledFromAnotherThread)
{
    DemoTask task;
    ThreadSink sink;
    TaskThread worker;
    worker.start(task, sink);
    ASSERT_TRUE(sink.waitFor(TaskProgress));
    task.progress().stop();
    // Without a working stop flag this would take ten seconds and reach "Step 100".
    worker.join();

    const std::vector<int> codes = sink.received();
    EXPECT_EQ(codes.front(), TaskStarted);
    EXPECT_EQ(codes.back(), TaskFinished);
    EXPECT_LT(task.progress().position(), 99);
    EXPECT_EQ(task.progress().statusText(), "Step " + std::to_string(task.progress().position() + 1));
}

TEST(TaskRun, AnExceptionFromRunBecomesAnErrorAndTheRunStillFinishes)
{
    ScriptedTask task(false, [](CPgTaskProgress &progress) {
        progress.SetProgress("Reading", 1);
        throw std::runtime_error("Disk full");
    });
    const SynchronousTaskRun run = runTaskSynchronously(task);

    ASSERT_FALSE(run.notices.empty());
    EXPECT_EQ(run.notices.back().code, TaskFinished);
    EXPECT_EQ(task.progress().errorText(), "Disk full");
    EXPECT_EQ(task.finishCalls.size(), 1u);
}

// --- hand-over between threads ---

TEST(TaskThreads, ReaderSnapshotsWhileTheWorkerWritesAreAlwaysWhole)
{
    constexpr int kItems = 10000;
    ScriptedTask task(true, [](CPgTaskProgress &progress) {
        for (int i = 0; i < kItems; ++i) {
            progress.SetProgress("Item " + std::to_string(i), i % 101);
            progress.AddLog("line " + std::to_string(i));
            if (i % 1000 == 0)
                progress.AddError("error " + std::to_string(i) + "\n");
        }
    });
    ThreadSink sink;
    TaskThread worker;
    worker.start(task, sink);

    // The reader takes copies while the worker appends; every copy must be whole:
    // complete lines, a well-formed status, texts that only grow.
    const CPgTaskProgress &progress = task.progress();
    std::string assembled; // the log, fetched piece by piece as the dialog does
    bool finished = false;
    for (int round = 0; !finished; ++round) {
        const std::vector<int> codes = sink.received();
        finished = !codes.empty() && codes.back() == TaskFinished;
        const std::string status = progress.statusText();
        ASSERT_TRUE(status.empty() || status.rfind("Item ", 0) == 0) << status;
        const std::string more = progress.logTextFrom(assembled.size());
        ASSERT_TRUE(more.empty() || more.back() == '\n');
        assembled += more;
        const std::string error = progress.errorText();
        ASSERT_TRUE(error.empty() || error.back() == '\n');
        EXPECT_FALSE(progress.isStopped());
        if (round % 64 == 0) {
            const TaskState state = progress.state();
            ASSERT_GE(state.log.size(), assembled.size());
            ASSERT_EQ(state.log.compare(0, assembled.size(), assembled), 0);
        }
    }
    worker.join();

    const std::string log = progress.logText();
    EXPECT_EQ(assembled, log);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kItems + kItems / 1000);
    EXPECT_EQ(progress.statusText(), "Item " + std::to_string(kItems - 1));

    const std::vector<int> codes = sink.received();
    EXPECT_EQ(codes.front(), TaskStarted);
    EXPECT_EQ(codes.back(), TaskFinished);
    for (size_t i = 1; i + 1 < codes.size(); ++i)
        EXPECT_TRUE(codes[i] == TaskProgress || codes[i] == TaskLog) << "code " << codes[i] << " at " << i;
    // Each error is posted at once, so there is at least one log post per error.
    EXPECT_GE(std::count(codes.begin(), codes.end(), TaskLog), kItems / 1000);
}

// --- redirection of prompts into a task's log ---

namespace {

struct RecordingPrompt : UserPrompt {
    void warn(const std::string &text) override { record("warn " + text); }
    void inform(const std::string &text) override { record("inform " + text); }
    Answer ask(const std::string &question) override
    {
        record("ask " + question);
        return Answer::Yes;
    }
    void record(const std::string &text)
    {
        std::lock_guard lock(mutex);
        shown.push_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> shown;
};

} // namespace

TEST(LogRedirect, WhileRedirectingTextsGoToTheLogAndQuestionsGetNoAnswer)
{
    RecordingPrompt normal;
    LogRedirectPrompt prompt(normal);
    CPgTaskProgress log;

    prompt.warn("before");
    prompt.redirectTo(&log);
    prompt.warn("Cannot read map A");
    prompt.inform("Map B published");
    EXPECT_EQ(prompt.ask("Replace map C?"), UserPrompt::Answer::None);
    prompt.redirectTo(nullptr);
    EXPECT_EQ(prompt.ask("after?"), UserPrompt::Answer::Yes);

    EXPECT_EQ(log.logText(), "  Cannot read map A\n  Map B published\n  Replace map C?\n");
    EXPECT_EQ(normal.shown, (std::vector<std::string>{"warn before", "ask after?"}));
}

TEST(LogRedirect, EndingTheRedirectionWhileAWorkerWritesLosesNothing)
{
    constexpr int kTexts = 2000;
    RecordingPrompt normal;
    LogRedirectPrompt prompt(normal);
    CPgTaskProgress log;
    prompt.redirectTo(&log);

    std::thread worker([&] {
        for (int i = 0; i < kTexts; ++i)
            prompt.warn("text " + std::to_string(i));
    });
    while (log.logText().size() < 100)
        std::this_thread::yield();
    prompt.redirectTo(nullptr);
    worker.join();

    // Every text went to exactly one place, the log ones first.
    const std::string text = log.logText();
    const auto logged = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(logged + static_cast<long>(normal.shown.size()), kTexts);
    if (!normal.shown.empty()) {
        EXPECT_EQ(normal.shown.front(), "warn text " + std::to_string(logged));
    }
}
