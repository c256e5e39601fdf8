// The goal measurement: fresh processes, each making ADDs of new names on an
// odbc.ini of many data sources, the first call included: taghost with a
// template of the ADD tags through PLENK.so, unixODBC and the shipped setup
// library, beside the floor program (GoalFloor.c) doing the same, in one run,
// in an order shuffled each round. Each process starts from the same file,
// laid down durably beforehand; each is timed from its spawn to its exit, and
// its peak resident size is taken from wait4, by a small launcher
// (GoalLaunch.c).
//
// Modes (ADDS and SOURCES below):
//   host 0, floor 0   the process start alone (taghost also loads PLENK.so)
//   host 1, floor 1   one ADD
//   host N, floor N   N ADDs
//   host 1 small, floor 1 small   one ADD on an odbc.ini of one data source
// From their medians: per ADD = (N ADDs - 1 ADD) / (N - 1); fixed = 1 ADD - per
// ADD; the first call's own part = fixed - the start alone.
//
//   plenk_goal DIR            measure in DIR (made; refused on tmpfs)
//   plenk_goal --prepare DIR  only lay down DIR's files and templates
//   PLENK_BENCH_GOAL_ADDS     N, default 20
//   PLENK_BENCH_GOAL_SOURCES  SOURCES, default 10000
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

struct Mode {
    std::string label;
    bool host;
    int adds;
    bool small;
};

struct Sample {
    double milliseconds;
    double cpuMilliseconds;
    long peakKilobytes;
};

struct Setup {
    std::string directory;
    int adds;
    int sources;
    std::string largeText;
    std::string smallText;
    FloorFiles files;
};

std::string TemplatePath(const Setup& setup, int adds) {
    return setup.directory + "/adds-" + std::to_string(adds) + ".template";
}

// A page with `adds` ADD tags of goal1 ... goalADDS.
std::string TemplateText(int adds) {
    std::string text;
    for (int add = 1; add <= adds; ++add) {
        text += "<CFX_PLENK ACTION=\"ADD\" DSN=\"DSN=goal" + std::to_string(add) +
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
    setup.largeText = DataSourceFileText(setup.sources);
    setup.smallText = DataSourceFileText(1);
    FloorFilesIn(&setup.files, setup.directory.c_str());
    return FloorCommitText(&setup.files, setup.largeText.data(), setup.largeText.size()) != 0;
}

// Headers in the text, and those of the goal's names.
void CountHeaders(const std::string& text, int& all, int& goals) {
    all = goals = 0;
    for (size_t line = 0; line < text.size();) {
        if (text[line] == '[') {
            ++all;
            if (text.compare(line, 5, "[goal") == 0) ++goals;
        }
        const size_t newline = text.find('\n', line);
        line = newline == std::string::npos ? text.size() : newline + 1;
    }
}

bool Run(const Setup& setup, const Mode& mode, std::vector<std::string>& environment, Sample& sample) {
    const std::string& text = mode.small ? setup.smallText : setup.largeText;
    if (!FloorCommitText(&setup.files, text.data(), text.size())) return false;
    std::string arguments[4] = {PLENK_GOAL_LAUNCH_PATH};
    std::vector<char*> argv;
    if (mode.host) {
        arguments[1] = PLENK_TAGHOST_PATH;
        arguments[2] = "--template=" + TemplatePath(setup, mode.adds);
        arguments[3] = PLENK_LIBRARY_PATH;
    } else {
        arguments[1] = PLENK_GOAL_FLOOR_PATH;
        arguments[2] = std::to_string(mode.adds);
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
    CountHeaders(after.str(), all, goals);
    const int expected = (mode.small ? 1 : setup.sources) + mode.adds;
    if (goals != mode.adds || all != expected) {
        std::fprintf(stderr, "plenk_goal: after %s odbc.ini has %d sections (%d of the goal's); expected %d (%d)\n",
                     mode.label.c_str(), all, goals, expected, mode.adds);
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
    const std::vector<Mode> modes = {
        {"host 0", true, 0, false},        {"host 1", true, 1, false},   {"host " + n, true, setup.adds, false},
        {"floor 0", false, 0, false},      {"floor 1", false, 1, false}, {"floor " + n, false, setup.adds, false},
        {"host 1 small", true, 1, true},   {"floor 1 small", false, 1, true},
    };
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

    std::printf("odbc.ini of %d data sources, %zu bytes; %d ADDs of new names per process; %d rounds\n",
                setup.sources, setup.largeText.size(), setup.adds, rounds);
    std::printf("%-16s %12s %12s %12s %14s\n", "process", "median ms", "fastest ms", "CPU ms", "peak RSS KiB");
    std::vector<Figures> figures;
    for (size_t i = 0; i < modes.size(); ++i) {
        figures.push_back(Summarize(samples[i]));
        std::printf("%-16s %12.2f %12.2f %12.2f %14.0f\n", modes[i].label.c_str(), figures[i].milliseconds,
                    figures[i].minimum, figures[i].cpuMilliseconds, figures[i].peakKilobytes);
    }
    const double adds = setup.adds;
    auto perAdd = [&](size_t one, size_t many) {
        return (figures[many].milliseconds - figures[one].milliseconds) / (adds - 1);
    };
    const double hostPerAdd = perAdd(1, 2);
    const double floorPerAdd = perAdd(4, 5);
    const double hostFixed = figures[1].milliseconds - hostPerAdd;
    const double floorFixed = figures[4].milliseconds - floorPerAdd;
    std::printf("-- parts (ms): per ADD = (%d ADDs - 1 ADD) / %d; fixed = 1 ADD - per ADD\n", setup.adds,
                setup.adds - 1);
    std::printf("%-44s %10s %10s %8s\n", "", "host", "floor", "ratio");
    auto line = [](const char* label, double host, double floor) {
        std::printf("%-44s %10.3f %10.3f %8.2f\n", label, host, floor, floor > 0 ? host / floor : 0.0);
    };
    line("per ADD", hostPerAdd, floorPerAdd);
    line("fixed", hostFixed, floorFixed);
    line("  of it the process start (0 ADDs)", figures[0].milliseconds, figures[3].milliseconds);
    line("  of it the first call's own part", hostFixed - figures[0].milliseconds,
         floorFixed - figures[3].milliseconds);
    char label[64];
    std::snprintf(label, sizeof label, "the goal: %d ADDs, first call included", setup.adds);
    line(label, figures[2].milliseconds, figures[5].milliseconds);
    std::printf("-- memory: peak RSS, one ADD on %d data sources less one ADD on 1, beside the file's size\n",
                setup.sources);
    std::printf("%-44s %10.0f %10.0f KiB (file: %.0f KiB)\n", "transient memory of the file", 
                figures[1].peakKilobytes - figures[6].peakKilobytes, figures[4].peakKilobytes - figures[7].peakKilobytes,
                static_cast<double>(setup.largeText.size()) / 1024);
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
    setup.sources = static_cast<int>(Setting("PLENK_BENCH_GOAL_SOURCES", 10000));
    if (setup.adds < 2) setup.adds = 2;
    if (!Prepare(setup)) return 2;
    return prepareOnly ? 0 : Measure(setup);
}
