// Start-up as the user sees it, each in a process of its own on the current
// display: time to frame 0 on screen, and the memory the running viewer keeps.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The POSIX process environment; children inherit it unless another environment is passed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A child whose stdout, if kept, comes back through `out`.
struct Child {
    // -1 means no process was started.
    pid_t pid = -1;
    // -1 means stdout was not kept.
    int out = -1;
};

// Runs path with no arguments besides its own name. The child's stdout goes either to a new pipe
// or to /dev/null, and its stderr is inherited. O_CLOEXEC keeps both pipe ends out of the child,
// apart from the copy made onto its stdout.
std::optional<Child> spawn(const char* path, bool keepStdout, char* const* environment = environ) {
    int pipeFds[2] = {-1, -1};
    if (keepStdout && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keepStdout) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    char* argv[] = {const_cast<char*>(path), nullptr};
    Child child;
    const int failed = posix_spawn(&child.pid, path, &actions, nullptr, argv, environment);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that a read returns end of file once the child's stdout
    // closes.
    if (keepStdout) {
        close(pipeFds[1]);
        child.out = pipeFds[0];
    }
    // On failure to spawn, the read end is closed as well and nothing is returned.
    if (failed != 0) {
        if (child.out >= 0) {
            close(child.out);
        }
        return std::nullopt;
    }
    return child;
}

// waitpid is always called, killed or not, so that no zombie is left behind. The read end is
// closed afterwards.
void reap(Child& child, bool kill) {
    if (kill) {
        ::kill(child.pid, SIGKILL);
    }
    waitpid(child.pid, nullptr, 0);
    if (child.out >= 0) {
        close(child.out);
    }
}

// One line from the child, or nothing once the deadline passes or it ends.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
    std::string line;
    for (;;) {
        // The poll timeout is worked out again from what is left before the deadline, so repeated
        // waits never go past it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready{fd, POLLIN, 0};
        // A timeout or an interrupted poll loops back to check the deadline again.
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char c = 0;
        // Reads one byte at a time, so nothing past the newline is taken. End of file or a read
        // error gives nothing.
        if (read(fd, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

// A start that hangs (no display, a lost activation) must not hang the run.
constexpr std::chrono::seconds kStartLimit{10};

// Starts the probe and waits for frame 0 on screen; the seconds taken, or
// nothing with `error` set.
std::optional<double> firstFrameSeconds(char* const* environment, const char*& error) {
    // The clock starts before the spawn, so creating the process counts toward the time.
    const Clock::time_point start = Clock::now();
    std::optional<Child> probe = spawn(QUORINDEL_PROBE, true, environment);
    if (!probe) {
        error = "cannot start " QUORINDEL_PROBE;
        return std::nullopt;
    }
    const std::optional<std::string> line = readLine(probe->out, start + kStartLimit);
    long long paintedNs = 0;
    // The line must begin "first-frame " followed by a number; anything else counts as no frame.
    if (!line || std::sscanf(line->c_str(), "first-frame %lld", &paintedNs) != 1) {
        // The probe may still be hanging, so it is killed.
        reap(*probe, true);
        error = "the probe painted no frame 0 in time";
        return std::nullopt;
    }
    // The probe exits by itself after writing, so it is only waited for.
    reap(*probe, false);
    // The probe wrote its steady clock reading; the subtraction relies on both processes reading
    // the same steady clock.
    const Clock::time_point painted{std::chrono::nanoseconds{paintedNs}};
    return std::chrono::duration<double>(painted - start).count();
}

void BM_FirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        const char* error = nullptr;
        const std::optional<double> taken = firstFrameSeconds(environ, error);
        if (!taken) {
            state.SkipWithError(error);
            break;
        }
        // Manual time makes the reported time the probe's own figure, without the reaping that
        // follows it.
        state.SetIterationTime(*taken);
        state.counters["ms"] = *taken * 1e3;
    }
}
// Ten repetitions of one start each give the "median" row that main reads.
BENCHMARK(BM_FirstFrame)->Iterations(1)->Repetitions(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// This process's environment with the desktop session's variables replaced
// by `session`.
class SessionEnvironment {
public:
    // Copies every entry of environ except the listed desktop variables, then appends the entries
    // of session. An empty session therefore removes them all.
    explicit SessionEnvironment(const std::vector<std::string>& session) {
        static const char* const kSessionVariables[] = {
            "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION",
            "KDE_FULL_SESSION",    "GNOME_DESKTOP_SESSION_ID", "QT_QPA_PLATFORMTHEME"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            // An entry without '=' is taken whole as its name.
            const std::string name = text.substr(0, text.find('='));
            if (std::find(std::begin(kSessionVariables), std::end(kSessionVariables), name) ==
                std::end(kSessionVariables)) {
                texts_.push_back(text);
            }
        }
        texts_.insert(texts_.end(), session.begin(), session.end());
        // Pointers are taken only after texts_ has stopped growing, because a reallocation could
        // move the characters of short strings.
        for (std::string& text : texts_) {
            pointers_.push_back(text.data());
        }
        // The list must end in a null pointer, as posix_spawn expects.
        pointers_.push_back(nullptr);
    }
    // Valid only while this object lives.
    char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// For example, {3, 1, 2, 4} sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Start under a GNOME session's variables against none, in turns, so that
// both see the same machine.
void BM_FirstFrameUnderGnome(benchmark::State& state) {
    const SessionEnvironment none({});
    const SessionEnvironment gnome({"XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_DESKTOP=gnome", "XDG_SESSION_TYPE=x11",
                                    "DESKTOP_SESSION=gnome", "GNOME_DESKTOP_SESSION_ID=this-is-deprecated"});
    constexpr int kRounds = 15;
    for (auto _ : state) {
        std::vector<double> bare;
        std::vector<double> underGnome;
        for (int round = 0; round < kRounds; ++round) {
            // Each goes first in every other round.
            for (const bool gnomeTurn : {round % 2 != 0, round % 2 == 0}) {
                const char* error = nullptr;
                const std::optional<double> taken = firstFrameSeconds((gnomeTurn ? gnome : none).get(), error);
                if (!taken) {
                    state.SkipWithError(error);
                    return;
                }
                (gnomeTurn ? underGnome : bare).push_back(*taken);
            }
        }
        state.counters["none ms"] = median(bare) * 1e3;
        state.counters["gnome ms"] = median(underGnome) * 1e3;
        // For example, medians of 44 ms under GNOME and 40 ms without give 1.10, just at the goal.
        state.counters["ratio"] = median(underGnome) / median(bare);
    }
}
BENCHMARK(BM_FirstFrameUnderGnome)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Start-up is long over by then and playback has run a few passes.
constexpr std::chrono::milliseconds kSettle{1500};

// A field of /proc/PID/status in bytes; negative when missing.
double statusBytes(pid_t pid, const std::string& field) {
    // The /proc status values are in kB and are multiplied by 1024. A missing field gives -1, and
    // a value that cannot be read stays -1 and so also gives a negative result.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream value(line.substr(field.size() + 1));
            double kib = -1;
            value >> kib;
            return kib * 1024.0;
        }
    }
    return -1;
}

void BM_ViewerMemory(benchmark::State& state) {
    double rss = -1;
    double peak = -1;
    for (auto _ : state) {
        // The viewer's stdout is discarded; only its /proc entry is read.
        std::optional<Child> viewer = spawn(QUORINDEL_VIEWER, false);
        if (!viewer) {
            state.SkipWithError("cannot start " QUORINDEL_VIEWER);
            break;
        }
        std::this_thread::sleep_for(kSettle);
        // A nonzero return means the viewer has exited, or that waitpid failed; either way the run
        // is skipped.
        if (waitpid(viewer->pid, nullptr, WNOHANG) != 0) {
            reap(*viewer, false);
            state.SkipWithError("the viewer ended by itself");
            break;
        }
        // Both values are read before the kill, while the process is still playing.
        rss = statusBytes(viewer->pid, "VmRSS");
        peak = statusBytes(viewer->pid, "VmHWM");
        reap(*viewer, true);
        if (rss < 0) {
            state.SkipWithError("no VmRSS in /proc/PID/status");
            break;
        }
    }
    state.counters["MB"] = rss / 1e6;
    state.counters["peak MB"] = peak / 1e6;
}
// Three repetitions of one start each; the "max" statistic is computed for each counter too, and
// main reads that row.
BENCHMARK(BM_ViewerMemory)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
