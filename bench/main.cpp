// Runs the benchmarks, their details on stderr, then prints on stdout one table
// of the figures against their goals. Exits with 1 when a goal is missed or a
// figure could not be measured. Needs an X display: the pass is measured
// against a real X server, and start-up in processes of their own.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/qt_runtime.h"

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// Shows the runs as usual and keeps them for the table.
class KeepingReporter final : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: the details usually go to a log.
    KeepingReporter() : ConsoleReporter(isatty(STDERR_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    // Called by the library with each batch of finished runs. It prints them as the console
    // reporter does, then keeps copies so that main can look them up after RunSpecifiedBenchmarks
    // has returned.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        kept_.insert(kept_.end(), runs.begin(), runs.end());
    }

    // Returns the first kept run whose function name, argument text and aggregate name all match.
    // An empty aggregate matches only the plain runs, not their "median" or "max" rows. Returns
    // null for a benchmark that was filtered out. The pointer stays valid only while kept_ is not
    // appended to.
    const Run* find(const std::string& function, const std::string& args, const std::string& aggregate = {}) const {
        for (const Run& run : kept_) {
            if (run.run_name.function_name == function && run.run_name.args == args &&
                run.aggregate_name == aggregate) {
                return &run;
            }
        }
        return nullptr;
    }

private:
    // Every run reported, in the order reported, including each repetition and each aggregate.
    std::vector<Run> kept_;
};

// One line of the printed table; met also decides the exit status through allMet.
struct Row {
    std::string figure;
    std::string measured;
    std::string goal;
    std::optional<bool> met;  // none: no goal on this machine
};

// The pattern must take exactly one double. The text is cut at 63 characters.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A counter the run never set reads as 0.0.
double counter(const Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : found->second.value;
}

// Mean wall time per iteration: for example, 10 iterations taking 0.5 s of real time give 0.05 s.
double secondsPerIteration(const Run& run) {
    return run.real_accumulated_time / static_cast<double>(run.iterations);
}

// Rows are printed in the order they were added: the decoding rows first, then the other figures.
class Table {
public:
    // A figure read from one run; a run filtered out gives no row.
    template <class Measure>
    void add(const std::string& figure, const Run* run, const std::string& goal, Measure measure) {
        // A missing run adds nothing, so running a subset of the benchmarks gives a shorter table
        // rather than failures.
        if (run == nullptr) {
            return;
        }
        // A failed run still gets a row, and met is set to false, so the program exits with 1.
        if (run->error_occurred) {
            rows_.push_back({figure, "failed: " + run->error_message, goal, false});
            return;
        }
        // The measure returns the shown text and whether the goal was met, or no verdict.
        const auto [measured, met] = measure(*run);
        rows_.push_back({figure, measured, goal, met});
    }

    void addRow(Row row) { rows_.push_back(std::move(row)); }

    bool allMet() const {
        for (const Row& row : rows_) {
            // Comparing the optional with false holds only when it holds false, so rows without a
            // goal never fail the table.
            if (row.met == false) {
                return false;
            }
        }
        return true;
    }

    void print() const {
        // Starting widths are the header lengths: "figure" is 6 characters, "measured" is 8 and
        // "goal" is 4.
        std::size_t widths[3] = {6, 8, 4};
        for (const Row& row : rows_) {
            widths[0] = std::max(widths[0], row.figure.size());
            widths[1] = std::max(widths[1], row.measured.size());
            widths[2] = std::max(widths[2], row.goal.size());
        }
        // The first three columns are left-aligned and padded to their widths; the last column is
        // not padded.
        const auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
            std::printf("%-*s | %-*s | %-*s | %s\n", static_cast<int>(widths[0]), a.c_str(),
                        static_cast<int>(widths[1]), b.c_str(), static_cast<int>(widths[2]), c.c_str(), d.c_str());
        };
        line("figure", "measured", "goal", "ok?");
        line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'), "---");
        for (const Row& row : rows_) {
            // No verdict prints "-", true prints "yes" and false prints "NO".
            line(row.figure, row.measured, row.goal, !row.met ? "-" : *row.met ? "yes" : "NO");
        }
    }

private:
    std::vector<Row> rows_;
};

// Returns the value of the first line that starts with "model name". colon + 2 skips the colon and
// the space after it. With no such line, it returns "unknown CPU".
std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

using Measured = std::pair<std::string, std::optional<bool>>;

// Adds three timing rows without goals, then two rows derived from them.
void addDecoding(Table& table, const KeepingReporter& runs, unsigned cores) {
    const Run* serial = runs.find("BM_HeldFrames", "threads:1");
    const Run* parallel = runs.find("BM_HeldFrames", "threads:0");
    const Run* whole = runs.find("BM_WholeFramesIntoTouchedBuffers", "threads:0");
    const auto milliseconds = [](const Run& run) -> Measured {
        return {format("%.1f ms", secondsPerIteration(run) * 1e3), std::nullopt};
    };
    table.add("decode 48 frames as the viewer does, 1 thread", serial, "-", milliseconds);
    table.add("decode 48 frames as the viewer does, 1 thread per core", parallel, "-", milliseconds);
    table.add("decode 48 whole frames into touched buffers, 1 thread per core", whole, "-", milliseconds);
    // Both derived figures need all three runs, so if any of them was filtered out, only the plain
    // timings are shown.
    if (serial == nullptr || parallel == nullptr || whole == nullptr) {
        return;
    }
    const std::string figure = "parallel decoding speed-up, " + std::to_string(cores) + " cores";
    const std::string ratioFigure = "viewer's decoding / whole frames into touched buffers";
    // If any of the three runs failed, both derived rows are marked as failed.
    if (serial->error_occurred || parallel->error_occurred || whole->error_occurred) {
        table.addRow({figure, "failed", ">= 4x on 8 cores", false});
        table.addRow({ratioFigure, "failed", "<= 1.3", false});
        return;
    }
    // For example, 240 ms on one thread and 50 ms with one thread per core give 4.80x.
    const double speedUp = secondsPerIteration(*serial) / secondsPerIteration(*parallel);
    // The goal is set for 8 cores; fewer cannot be held to it.
    table.addRow({figure, format("%.2fx", speedUp), ">= 4x on 8 cores",
                  cores >= 8 ? std::optional<bool>(speedUp >= 4.0) : std::nullopt});
    // For example, 52 ms for the viewer's decoding against 45 ms for whole frames gives 1.16,
    // which meets the goal of at most 1.3.
    const double ratio = secondsPerIteration(*parallel) / secondsPerIteration(*whole);
    table.addRow({ratioFigure, format("%.2f", ratio), "<= 1.3", ratio <= 1.3});
}

void addFigures(Table& table, const KeepingReporter& runs) {
    // BM_FirstFrame runs in repetitions, so its "median" aggregate row is read, and that row
    // carries the median of the "ms" counter.
    table.add("start to frame 0 painted, median of 10", runs.find("BM_FirstFrame", "", "median"), "<= 40 ms",
              [](const Run& run) -> Measured {
                  const double ms = counter(run, "ms");
                  return {format("%.1f ms", ms), ms <= 40.0};
              });
    table.add("start to frame 0 under GNOME session variables / none, medians of 15 in turns",
              runs.find("BM_FirstFrameUnderGnome", ""), "<= 1.10", [](const Run& run) -> Measured {
                  const double ratio = counter(run, "ratio");
                  return {format("%.2f", ratio) + format(" (%.1f", counter(run, "gnome ms")) +
                              format(" / %.1f ms)", counter(run, "none ms")),
                          ratio <= 1.10};
              });
    // Only changing:1 has a goal; the changing:0 run appears only in the details on stderr.
    table.add("passes without pause (show + 2 event rounds)", runs.find("BM_Pass", "changing:1"), ">= 2000 /s",
              [](const Run& run) -> Measured {
                  const double rate = counter(run, "passes/s");
                  return {format("%.0f /s", rate), rate >= 2000.0};
              });
    // These strings must match the registered arguments exactly. Without ArgName, the argument
    // text is just the number.
    for (const char* count : {"1000", "10000", "100000", "1000001"}) {
        table.add(std::string("pause of ") + count + " iterations / (R x 0.5 us)", runs.find("BM_PauseCount", count),
                  "0.98 .. 1.05", [](const Run& run) -> Measured {
                      const double ratio = counter(run, "ratio");
                      return {format("%.4f", ratio), ratio >= 0.98 && ratio <= 1.05};
                  });
    }
    // This one run feeds two rows.
    const Run* turns = runs.find("BM_TilesAgainstWholeArea", "");
    table.add("passes without pause, tiles / whole area repainted (median of 15 turns)", turns, ">= 1.1",
              [](const Run& run) -> Measured {
                  const double ratio = counter(run, "ratio");
                  return {format("%.2f", ratio) + " (" + format("%.0f", counter(run, "tiles passes/s")) + " / " +
                              format("%.0f /s)", counter(run, "whole area passes/s")),
                          ratio >= 1.1};
              });
    table.add("rectangles repainted per change of frame, running forwards (mean)", turns, "-",
              [](const Run& run) -> Measured { return {format("%.1f", counter(run, "rectangles per change")), {}}; });
    // The tile and memory counters are set only on the threads:0 run, by countTiles.
    const Run* decoding = runs.find("BM_HeldFrames", "threads:0");
    table.add("tiles each frame holds, min / median / max of all", decoding, "-", [](const Run& run) -> Measured {
        return {format("%.0f / ", counter(run, "tiles min")) + format("%.0f / ", counter(run, "tiles median")) +
                    format("%.0f of ", counter(run, "tiles max")) + format("%.0f", counter(run, "tiles per frame")),
                {}};
    });
    table.add("memory the held frames take", decoding, "-",
              [](const Run& run) -> Measured { return {format("%.1f MB", counter(run, "frames MB")), {}}; });
    // The "max" aggregate comes from the ComputeStatistics registered for BM_ViewerMemory and is
    // applied to each counter over the 3 repetitions.
    const Run* memory = runs.find("BM_ViewerMemory", "", "max");
    table.add("resident memory while playing (VmRSS, max of 3)", memory, "<= 55 MB", [](const Run& run) -> Measured {
        const double mb = counter(run, "MB");
        return {format("%.1f MB", mb), mb <= 55.0};
    });
    table.add("peak resident memory over the run (VmHWM, max of 3)", memory, "<= 58 MB",
              [](const Run& run) -> Measured {
                  const double mb = counter(run, "peak MB");
                  return {format("%.1f MB", mb), mb <= 58.0};
              });
}

}  // namespace

int main(int argc, char* argv[]) {
    quorindel::installMessageHandler();
    benchmark::Initialize(&argc, argv);
    // Unknown flags exit with 2, which is kept apart from the 1 for a missed goal.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    // Qt sees only the program name, so benchmark flags never reach its own parser. qtArgc lives
    // as long as app does.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    // The application must exist before the benchmarks that create windows or ask for the platform
    // name.
    QApplication app(qtArgc, qtArgv);

    KeepingReporter runs;
    // Details go to stderr, so stdout holds only the machine line and the table.
    runs.SetOutputStream(&std::cerr);
    runs.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&runs);
    benchmark::Shutdown();

    // hardware_concurrency may return 0, so the count is raised to at least 1.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    Table table;
    addDecoding(table, runs, cores);
    addFigures(table, runs);
    std::printf("machine: %s, %u cores\n", cpuModel().c_str(), cores);
    table.print();
    // Flushed before the exit status is returned.
    std::fflush(stdout);
    return table.allMet() ? 0 : 1;
}
