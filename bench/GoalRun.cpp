// The goal measurement: fresh processes, each making ADDs on an odbc.ini of
// many data sources, the first call included: taghost with a template of the
// ADD tags through PLENK.so, unixODBC and the shipped setup library, beside
// the floor program (GoalFloor.c) doing the same, in one run, in an order
// shuffled each round, for every size of odbc.ini side by side. Each process
// starts from the same file of its size, laid down durably beforehand; each is
// timed from its spawn to its exit, and its peak resident size is taken from
// wait4, by a small launcher (GoalLaunch.c).
//
// Modes (ADDS and SOURCES below), host beside floor:
//   0                 the process start alone (taghost also loads PLENK.so),
//                     and beside them a bare C++ program's (GoalBareCxx.cpp)
//   1 small           one ADD on an odbc.ini of one data source
// and for each SOURCES:
//   1                 one ADD of a new name
//   N                 N ADDs of new names (goal1 ... goalN)
//   N replacing       N ADDs of names in the file, spread through it, each
//                     with other values than the file holds for it
// From their medians: per ADD = (N ADDs - 1 ADD) / (N - 1); fixed = 1 ADD - per
// ADD; the first call's own part = fixed - the start alone.
//
//   plenk_goal DIR            measure in DIR (made; refused on tmpfs)
//   plenk_goal --prepare DIR  only lay down DIR's files and templates, odbc.ini
//                             of the first SOURCES
//   PLENK_BENCH_GOAL_ADDS     N, default 20
//   PLENK_BENCH_GOAL_SOURCES  SOURCES, a comma-separated list, default 10000,100000
//   PLENK_BENCH_GOAL_ROUNDS   rounds, default 7
//   PLENK_BENCH_GOAL_CSV      where to write every process's figures
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FloorRequest.h"
#include "GoalNames.h"
#include "GoalSizes.h"
#include "Sandbox.h"

extern char** environ;

namespace {

constexpr unsigned long kTmpfsMagic = 0x01021994;
constexpr unsigned long kRamfsMagic = 0x858458f6;

long Setting(const char* name, long fallback) {
    const char* value = getenv(name);
    const long parsed = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    return parsed > 0 ? parsed : fallback;
}

enum class Program { kHost, kFloor, kBareCxx };

struct Mode {
    std::string label;
    Program program;
    int adds;
    int sources;     // data sources in odbc.ini at the start
    bool replacing;  // ADDs of names in the file rather than new ones
};

struct Sample {
    double milliseconds;
    double cpuMilliseconds;
    long peakKilobytes;
};

struct Setup {
    std::string directory;
    int adds;
    std::vector<int> sizes;
    std::vector<std::string> texts;  // odbc.ini of each size, then of one data source
    FloorFiles files;
};

const std::string& TextOf(const Setup& setup, int sources) {
    for (size_t i = 0; i < setup.sizes.size(); ++i) {
        if (setup.sizes[i] == sources) return setup.texts[i];
    }
    return setup.texts.back();
}

std::string TemplatePath(const Setup& setup, int adds, int replacedSources = 0) {
    return setup.directory + "/adds-" + std::to_string(adds) +
           (replacedSources != 0 ? "-replacing-" + std::to_string(replacedSources) : "") + ".template";
}

// A page with `adds` ADD tags: of goal1 ... goalADDS, or with `replacedSources`
// of names in a file of that many data sources (GoalReplacedName), whose
// SERVER differs from the file's.
std::string TemplateText(int adds, int replacedSources = 0) {
    std::string text;
    for (int add = 1; add <= adds; ++add) {
        char name[32];
        if (replacedSources != 0) {
            GoalReplacedName(name, sizeof name, add, adds, replacedSources);
        } else {
            std::snprintf(name, sizeof name, "goal%d", add);
        }
        text += std::string("<CFX_PLENK ACTION=\"ADD\" DSN=\"DSN=") + name +
                "\" SERVER=\"SERVER=127.0.0.1\" DATABASE=\"DATABASE=sales\" USERNAME=\"UID=app\""
                " PASSWORD=\"PWD=secret\" PORT=\"PORT=3306\" OPTION=\"OPTION=3\">\n";
    }
    return text;
}

bool Prepare(Setup& setup) {
    std::filesystem::create_directories(setup.directory);
    struct statfs fileSystem = {};
    if (statfs(setup.directory.c_str(), &fileSystem) != 0) {
        std::perror(setup.directory.c_str());
        return false;
    }
    const auto type = static_cast<unsigned long>(fileSystem.f_type);
    if (type == kTmpfsMagic || type == kRamfsMagic) {
        std::fprintf(stderr, "plenk_goal: %s is in memory (tmpfs or ramfs); the goal is measured on a disk\n",
                     setup.directory.c_str());
        return false;
    }
    std::ofstream(setup.directory + "/odbcinst.ini") << UsualDriverFile(PLENK_SHIPPED_SETUP_PATH);
    for (int adds : {0, 1, setup.adds}) std::ofstream(TemplatePath(setup, adds)) << TemplateText(adds);
    for (int sources : setup.sizes) {
        std::ofstream(TemplatePath(setup, setup.adds, sources)) << TemplateText(setup.adds, sources);
        setup.texts.push_back(DataSourceFileText(sources));
    }
    setup.texts.push_back(DataSourceFileText(1));
    FloorFilesIn(&setup.files, setup.directory.c_str());
    return FloorCommitText(&setup.files, setup.texts[0].data(), setup.texts[0].size()) != 0;
}

// Headers in the text, those of the goal's new names, and the sections that
// an ADD of the template wrote (its SERVER, which no laid-down one has).
void CountHeaders(const std::string& text, int& all, int& goals, int& written) {
    all = goals = written = 0;
    for (size_t line = 0; line < text.size();) {
        if (text[line] == '[') {
            ++all;
            if (text.compare(line, 5, "[goal") == 0) ++goals;
        }
        if (text.compare(line, 17, "SERVER=127.0.0.1\n") == 0) ++written;
        const size_t newline = text.find('\n', line);
        line = newline == std::string::npos ? text.size() : newline + 1;
    }
}

bool Run(const Setup& setup, const Mode& mode, std::vector<std::string>& environment, Sample& sample) {
    const std::string& text = TextOf(setup, mode.sources);
    if (!FloorCommitText(&setup.files, text.data(), text.size())) return false;
    std::string arguments[5] = {PLENK_GOAL_LAUNCH_PATH};
    std::vector<char*> argv;
    if (mode.program == Program::kHost) {
        arguments[1] = PLENK_TAGHOST_PATH;
        arguments[2] = "--template=" + TemplatePath(setup, mode.adds, mode.replacing ? mode.sources : 0);
        arguments[3] = PLENK_LIBRARY_PATH;
    } else if (mode.program == Program::kBareCxx) {
        arguments[1] = PLENK_GOAL_BARE_CXX_PATH;
    } else {
        arguments[1] = PLENK_GOAL_FLOOR_PATH;
        arguments[2] = std::to_string(mode.adds);
        if (mode.replacing) arguments[3] = std::to_string(mode.sources);
    }
    for (std::string& argument : arguments) {
        if (!argument.empty()) argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    // The launcher times the program and reports it on a pipe.
    int report[2];
    if (pipe(report) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], 1);
    posix_spawn_file_actions_addclose(&actions, report[0]);
    posix_spawn_file_actions_addclose(&actions, report[1]);
    pid_t launcher = 0;
    int status = 0;
    const bool spawned = posix_spawn(&launcher, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    char line[256] = {};
    ssize_t length = 0;
    for (ssize_t got = 1; spawned && got > 0 && length < static_cast<ssize_t>(sizeof line) - 1; length += got)
        got = read(report[0], line + length, sizeof line - 1 - static_cast<size_t>(length));
    close(report[0]);
    const bool waited = spawned && waitpid(launcher, &status, 0) == launcher;
    int exitStatus = -1;
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(line, "%lf %lf %ld %d", &sample.milliseconds, &sample.cpuMilliseconds, &sample.peakKilobytes,
                    &exitStatus) != 4 ||
        exitStatus != 0) {
        std::fprintf(stderr, "plenk_goal: %s exited with %d\n", mode.label.c_str(), exitStatus);
        return false;
    }

    // Each ADD is there, and nothing else was lost.
    std::ifstream file(setup.directory + "/odbc.ini");
    std::stringstream after;
    after << file.rdbuf();
    int all = 0;
    int goals = 0;
    int written = 0;
    CountHeaders(after.str(), all, goals, written);
    const int expected = mode.sources + (mode.replacing ? 0 : mode.adds);
    const int newNames = mode.replacing ? 0 : mode.adds;
    const int expectedWritten = mode.adds;
    if (goals != newNames || all != expected || written != expectedWritten) {
        std::fprintf(stderr,
                     "plenk_goal: after %s odbc.ini has %d sections (%d of new names, %d written by the ADDs); "
                     "expected %d (%d, %d)\n",
                     mode.label.c_str(), all, goals, written, expected, newNames, expectedWritten);
        return false;
    }
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Figures {
    double milliseconds;
    double minimum;
    double cpuMilliseconds;
    double peakKilobytes;
};

Figures Summarize(const std::vector<Sample>& samples) {
    std::vector<double> times, cpu, peaks;
    for (const Sample& sample : samples) {
        times.push_back(sample.milliseconds);
        cpu.push_back(sample.cpuMilliseconds);
        peaks.push_back(static_cast<double>(sample.peakKilobytes));
    }
    return {Median(times), *std::min_element(times.begin(), times.end()), Median(cpu), Median(peaks)};
}

int Measure(Setup& setup) {
    const int rounds = static_cast<int>(Setting("PLENK_BENCH_GOAL_ROUNDS", 7));
    const std::string n = std::to_string(setup.adds);
    // Host and floor of each kind side by side: host at an even index, its
    // floor after it; the bare C++ program last.
    const Program kHost = Program::kHost;
    const Program kFloor = Program::kFloor;
    std::vector<Mode> modes = {{"host 0", kHost, 0, 1, false},       {"floor 0", kFloor, 0, 1, false},
                               {"host 1 small", kHost, 1, 1, false}, {"floor 1 small", kFloor, 1, 1, false}};
    for (int sources : setup.sizes) {
        const std::string of = " of " + std::to_string(sources);
        for (Program program : {kHost, kFloor}) {
            const std::string who = program == kHost ? "host " : "floor ";
            modes.push_back({who + "1" + of, program, 1, sources, false});
        }
        for (Program program : {kHost, kFloor}) {
            const std::string who = program == kHost ? "host " : "floor ";
            modes.push_back({who + n + of, program, setup.adds, sources, false});
        }
        for (Program program : {kHost, kFloor}) {
            const std::string who = program == kHost ? "host " : "floor ";
            modes.push_back({who + n + " replacing" + of, program, setup.adds, sources, true});
        }
    }
    const size_t bareCxx = modes.size();
    modes.push_back({"bare C++ 0", Program::kBareCxx, 0, 1, false});
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "ODBCSYSINI=", 11) != 0 && std::strncmp(*variable, "ODBCINSTINI=", 12) != 0)
            environment.emplace_back(*variable);
    }
    environment.push_back("ODBCSYSINI=" + setup.directory);

    std::vector<std::vector<Sample>> samples(modes.size());
    std::vector<size_t> order(modes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 shuffle(20261225);
    const char* csvPath = getenv("PLENK_BENCH_GOAL_CSV");
    std::ofstream csv(csvPath != nullptr ? csvPath : "/dev/null");
    csv << "round,mode,milliseconds,cpu_milliseconds,peak_kilobytes\n";
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (size_t index : order) {
            Sample sample = {};
            if (!Run(setup, modes[index], environment, sample)) return 1;
            samples[index].push_back(sample);
            csv << round << "," << modes[index].label << "," << sample.milliseconds << "," << sample.cpuMilliseconds
                << "," << sample.peakKilobytes << "\n";
        }
    }

    std::printf("%d ADDs per process; %d rounds; odbc.ini of", setup.adds, rounds);
    for (size_t i = 0; i < setup.sizes.size(); ++i)
        std::printf("%s %d data sources (%zu bytes)", i == 0 ? "" : ",", setup.sizes[i], setup.texts[i].size());
    std::printf("\n%-28s %12s %12s %12s %14s\n", "process", "median ms", "fastest ms", "CPU ms", "peak RSS KiB");
    std::vector<Figures> figures;
    for (size_t i = 0; i < modes.size(); ++i) {
        figures.push_back(Summarize(samples[i]));
        std::printf("%-28s %12.2f %12.2f %12.2f %14.0f\n", modes[i].label.c_str(), figures[i].milliseconds,
                    figures[i].minimum, figures[i].cpuMilliseconds, figures[i].peakKilobytes);
    }
    const double adds = setup.adds;
    auto line = [](const std::string& label, double host, double floor) {
        std::printf("%-52s %10.3f %10.3f %8.2f\n", label.c_str(), host, floor, floor > 0 ? host / floor : 0.0);
    };
    std::printf("-- parts (ms): per ADD = (%d ADDs - 1 ADD) / %d; fixed = 1 ADD - per ADD\n", setup.adds,
                setup.adds - 1);
    std::printf("%-52s %10s %10s %8s\n", "", "host", "floor", "ratio");
    line("the process start (0 ADDs)", figures[0].milliseconds, figures[1].milliseconds);
    line("  a bare C++ program's start, beside the floor's", figures[bareCxx].milliseconds, figures[1].milliseconds);
    for (size_t size = 0; size < setup.sizes.size(); ++size) {
        const size_t one = 4 + 6 * size;  // host 1, floor 1, host N, floor N, host N replacing, floor N replacing
        const std::string of = " (" + std::to_string(setup.sizes[size]) + " data sources)";
        double perAdd[2];
        double fixed[2];
        for (int who = 0; who < 2; ++who) {
            perAdd[who] = (figures[one + 2 + who].milliseconds - figures[one + who].milliseconds) / (adds - 1);
            fixed[who] = figures[one + who].milliseconds - perAdd[who];
        }
        line("per ADD" + of, perAdd[0], perAdd[1]);
        line("fixed" + of, fixed[0], fixed[1]);
        line("  of it the first call's own part", fixed[0] - figures[0].milliseconds, fixed[1] - figures[1].milliseconds);
        line("the goal: " + std::to_string(setup.adds) + " new names" + of, figures[one + 2].milliseconds,
             figures[one + 3].milliseconds);
        line("the goal: " + std::to_string(setup.adds) + " replacing" + of, figures[one + 4].milliseconds,
             figures[one + 5].milliseconds);
        std::printf("%-52s %10.0f %10.0f KiB (file: %.0f KiB)\n",
                    ("transient memory, one ADD less one on 1" + of).c_str(),
                    figures[one].peakKilobytes - figures[2].peakKilobytes,
                    figures[one + 1].peakKilobytes - figures[3].peakKilobytes,
                    static_cast<double>(setup.texts[size].size()) / 1024);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool prepareOnly = argc == 3 && std::strcmp(argv[1], "--prepare") == 0;
    if (argc != 2 && !prepareOnly) {
        std::fprintf(stderr, "usage: plenk_goal [--prepare] DIR\n");
        return 2;
    }
    Setup setup;
    setup.directory = std::filesystem::absolute(argv[argc - 1]).string();
    setup.adds = static_cast<int>(Setting("PLENK_BENCH_GOAL_ADDS", 20));
    setup.sizes = GoalSizes();
    if (setup.adds < 2) setup.adds = 2;
    if (!Prepare(setup)) return 2;
    return prepareOnly ? 0 : Measure(setup);
}
