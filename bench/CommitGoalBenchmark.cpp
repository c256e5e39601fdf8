// The goal of each commit, as a benchmark: fresh processes of 1 and of 21
// ADDs of new names on an odbc.ini of 10,000 and of 100,000 data sources,
// taghost through PLENK.so, unixODBC and the shipped setup library, beside the
// floor program (GoalFloor.c) doing what those ADDs cannot do without. By
// rename, where the host may write the directory; in place, where odbc.ini
// has a second hard link, so that no new file can stand in for it (the floor
// then makes the in-place commit's writes and syncs). Net of the process
// start: per ADD = (21 ADDs - 1 ADD) / 20, of the host and of the floor; the
// goal is host / floor within 1.15 for each commit and size.
//
// Each process starts from the same file, laid down durably with the timing
// paused; after it the file is checked, paused too. The directories are made
// under $PLENK_BENCH_DIRECTORY (on a disk: a commit's fsync is measured) by
// `plenk_goal --prepare`, which writes odbcinst.ini and the templates.
//
//   PLENK_BENCH_COMMIT_ITERATIONS  processes per benchmark and repetition, default 3
//   PLENK_BENCH_GOAL_SOURCES       the sizes, default 10000,100000
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FloorRequest.h"
#include "GoalSizes.h"
#include "Sandbox.h"

extern char** environ;

namespace {

constexpr int kFewAdds = 1;
constexpr int kManyAdds = 21;
constexpr double kGoal = 1.15;

enum class Commit { kRename, kInPlace };
enum class Program { kHost, kFloor };

const char* NameOf(Commit commit) { return commit == Commit::kRename ? "rename" : "in-place"; }
const char* NameOf(Program program) { return program == Program::kHost ? "host" : "floor"; }

// One commit's configuration directory, and the odbc.ini of each size.
struct Configuration {
    std::string directory;
    FloorFiles files;
    std::map<int, std::string> texts;
    std::vector<std::string> environment;
};

// Runs the program to its end; false when it could not start or failed.
bool RunToEnd(std::vector<std::string> arguments, std::vector<std::string> environment) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    return posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 &&
           waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Prepare(Configuration& configuration, Commit commit, const std::vector<int>& sizes) {
    const char* base = getenv("PLENK_BENCH_DIRECTORY");
    configuration.directory = std::filesystem::absolute(std::string(base != nullptr ? base : ".") + "/commit-" +
                                                        NameOf(commit))
                                  .string();
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "ODBCSYSINI=", 11) != 0 && std::strncmp(*variable, "ODBCINSTINI=", 12) != 0 &&
            std::strncmp(*variable, "LD_LIBRARY_PATH=", 16) != 0)
            configuration.environment.emplace_back(*variable);
    }
    std::vector<std::string> prepare = configuration.environment;
    prepare.push_back("PLENK_BENCH_GOAL_ADDS=" + std::to_string(kManyAdds));
    prepare.push_back("PLENK_BENCH_GOAL_SOURCES=" + std::to_string(sizes.front()));
    if (!RunToEnd({PLENK_GOAL_PATH, "--prepare", configuration.directory}, prepare)) return false;
    configuration.environment.push_back("ODBCSYSINI=" + configuration.directory);
    FloorFilesIn(&configuration.files, configuration.directory.c_str());
    for (int size : sizes) configuration.texts[size] = DataSourceFileText(size);
    return true;
}

// odbc.ini of that size, durably; in place with a second name beside it.
bool LayDown(const Configuration& configuration, Commit commit, int sources) {
    const std::string& text = configuration.texts.at(sources);
    if (!FloorCommitText(&configuration.files, text.data(), text.size())) return false;
    if (commit == Commit::kRename) return true;
    const std::string second = configuration.directory + "/odbc.ini.second-name";
    unlink(second.c_str());
    return link(configuration.files.dataSourceFile, second.c_str()) == 0;
}

// The new names' headers in odbc.ini; the file kept its inode where in place.
int NewNamesIn(const Configuration& configuration) {
    std::ifstream file(configuration.files.dataSourceFile);
    int found = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.compare(0, 5, "[goal") == 0) ++found;
    }
    return found;
}

void BM_Goal(benchmark::State& state, const Configuration* configuration, Commit commit, Program program,
             int sources, int adds) {
    std::vector<std::string> arguments;
    if (program == Program::kHost) {
        arguments = {PLENK_TAGHOST_PATH,
                     "--template=" + configuration->directory + "/adds-" + std::to_string(adds) + ".template",
                     PLENK_LIBRARY_PATH};
    } else {
        arguments = {PLENK_GOAL_FLOOR_PATH, std::to_string(adds)};
        if (commit == Commit::kInPlace) arguments.push_back("in-place");
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!LayDown(*configuration, commit, sources)) {
            state.SkipWithError("odbc.ini could not be laid down");
            break;
        }
        state.ResumeTiming();
        const bool ran = RunToEnd(arguments, configuration->environment);
        state.PauseTiming();
        if (!ran || NewNamesIn(*configuration) != adds) {
            state.SkipWithError(ran ? "odbc.ini does not hold every new name once" : "the process failed");
            break;
        }
        state.ResumeTiming();
    }
}

std::string BenchmarkName(Commit commit, Program program, int sources, int adds) {
    return std::string("BM_Goal/") + NameOf(commit) + "/" + NameOf(program) + "/" + std::to_string(sources) + "/" +
           std::to_string(adds);
}

// Keeps each benchmark's median (or its only run) in milliseconds.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            if (run.run_type == Run::RT_Iteration && medians_.count(run.run_name.function_name) != 0) continue;
            medians_[run.run_name.function_name] = run.GetAdjustedRealTime();  // in the unit, ms
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Of(const std::string& name) const {
        const auto found = medians_.find(name);
        return found == medians_.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::vector<int> sizes = GoalSizes();
    const char* iterationsSetting = getenv("PLENK_BENCH_COMMIT_ITERATIONS");
    const long iterations = iterationsSetting != nullptr && std::atol(iterationsSetting) > 0 ? std::atol(iterationsSetting) : 3;
    static Configuration configurations[2];
    const Commit commits[] = {Commit::kRename, Commit::kInPlace};
    for (int i = 0; i < 2; ++i) {
        if (!Prepare(configurations[i], commits[i], sizes)) {
            std::fprintf(stderr, "plenk_bench_commit: the configuration of %s could not be made\n", NameOf(commits[i]));
            return 2;
        }
        for (int sources : sizes) {
            for (Program program : {Program::kHost, Program::kFloor}) {
                for (int adds : {kFewAdds, kManyAdds}) {
                    benchmark::RegisterBenchmark(BenchmarkName(commits[i], program, sources, adds).c_str(), BM_Goal,
                                                 &configurations[i], commits[i], program, sources, adds)
                        ->Iterations(iterations)
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("-- the goal: per ADD net of the process start, (%d ADDs - %d ADD) / %d, host beside floor (ms)\n",
                kManyAdds, kFewAdds, kManyAdds - kFewAdds);
    std::printf("%-10s %14s %10s %10s %8s  %s\n", "commit", "data sources", "host", "floor", "ratio", "goal");
    for (Commit commit : commits) {
        for (int sources : sizes) {
            double perAdd[2];
            for (Program program : {Program::kHost, Program::kFloor}) {
                perAdd[program == Program::kHost ? 0 : 1] =
                    (reporter.Of(BenchmarkName(commit, program, sources, kManyAdds)) -
                     reporter.Of(BenchmarkName(commit, program, sources, kFewAdds))) /
                    (kManyAdds - kFewAdds);
            }
            const double ratio = perAdd[1] > 0 ? perAdd[0] / perAdd[1] : 0;
            std::printf("%-10s %14d %10.3f %10.3f %8.2f  %s\n", NameOf(commit), sources, perAdd[0], perAdd[1], ratio,
                        ratio > 0 && ratio <= kGoal ? "met" : "not met");
        }
    }
    benchmark::Shutdown();
    return 0;
}
