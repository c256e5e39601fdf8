// A tag host for the concurrency and fault tests: loads a tag library by path
// and runs CFX_PLENK requests from several threads at once, as a host that
// serves many pages does, each thread with request objects of its own.
//
//   threaded_host LIBRARY ACTION NAME THREADS COUNT [OPTION...]
//
// ACTION is ADD, REMOVE, or ALTERNATE (thread t's request i adds when t + i
// is even and removes otherwise). NAME is the data source name, "{t}" in it
// standing for the thread's number and "{i}" for the request's. An ADD sends
// the attributes of AddedDataSource in DataSources.h. Options:
//   --start-when FILE        wait (60 s at most) for FILE to exist first
//   --until FILE             go on past COUNT requests, i counting on, until
//                            FILE exists (COUNT then is the bound)
//   --file-size-limit BYTES  RLIMIT_FSIZE of this process: a write past it
//                            fails with EFBIG and raises SIGXFSZ, which ends
//                            the process unless
//   --ignore-file-size-signal
//                            ignores it
// Each request is traced on standard output, one line written at once:
//   begin NAME | end NAME MICROSECONDS | error NAME: TITLE: DETAIL
// Exit status: 0 when no tag raised an error, 1 when one did, 2 when the
// library or its entry could not be loaded or the arguments are wrong.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/concurrency/DataSources.h"
#include "tests/support/SlotWatchingHost.h"
#include "tools/taghost/TagHost.h"

namespace {

using ProcessTagRequestFunction = taghost::TagLibrary::Entry;

std::atomic<bool> anyError{false};

// One line on standard output in one write, so that lines of threads and a
// kill between them never tear one.
void Trace(const std::string& line) {
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) anyError = true;
}

// A request as a host makes it: attributes by name, an error recorded and
// answered with the host's own exception.
class Request : public SlotWatchingHost {
public:
    Request(std::string name, std::map<std::string, std::string> attributes)
        : name_(std::move(name)), attributes_(std::move(attributes)) {}

    int IsAttributePresent(const char* attribute) override { return attributes_.count(attribute) != 0 ? 1 : 0; }
    const char* GetAttributeValue(const char* attribute) override {
        const auto found = attributes_.find(attribute);
        return found != attributes_.end() ? found->second.c_str() : "";
    }
    void RaiseTagError(const char* error, const char* detail) override {
        Report(std::string(error) + ": " + detail);
        throw &exception_;
    }
    void RaiseHostException(CCFXException* thrown) override {
        if (thrown != &exception_) Report("an exception that is not the host's was handed back");
    }

protected:
    void HostSlotCalled(int slot) override { Report("the host's own slot " + std::to_string(slot) + " was called"); }

private:
    void Report(const std::string& what) {
        anyError = true;
        Trace("error " + name_ + ": " + what);
    }

    std::string name_;
    std::map<std::string, std::string> attributes_;
    CCFXException exception_;
};

bool Exists(const std::string& path) { return !path.empty() && access(path.c_str(), F_OK) == 0; }

struct Plan {
    std::string action;
    std::string nameTemplate;
    int threads = 0;
    int count = 0;
    std::string startWhen;
    std::string until;
};

void RunThread(ProcessTagRequestFunction processTagRequest, const Plan& plan, int thread) {
    for (int i = 0; i < plan.count; ++i) {
        if (i > 0 && Exists(plan.until)) break;
        const std::string name = concurrencytest::NameOf(plan.nameTemplate, thread, i);
        const bool add = plan.action == "ADD" || (plan.action == "ALTERNATE" && (thread + i) % 2 == 0);
        std::map<std::string, std::string> attributes = {{"ACTION", add ? "ADD" : "REMOVE"}, {"DSN", "DSN=" + name}};
        if (add) {
            for (const auto& [attribute, pair] : concurrencytest::AddAttributes(name)) attributes[attribute] = pair;
        }
        Request request(name, attributes);
        Trace("begin " + name);
        const auto start = std::chrono::steady_clock::now();
        try {
            processTagRequest(&request);
        } catch (...) {
            anyError = true;
            Trace("error " + name + ": an exception left the tag");
        }
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        Trace("end " + name + " " + std::to_string(micros));
    }
}

int Usage() {
    std::fputs("usage: threaded_host LIBRARY ADD|REMOVE|ALTERNATE NAME THREADS COUNT [--start-when FILE] "
               "[--until FILE] [--file-size-limit BYTES] [--ignore-file-size-signal]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return Usage();
    Plan plan;
    const std::string library = argv[1];
    plan.action = argv[2];
    plan.nameTemplate = argv[3];
    plan.threads = std::atoi(argv[4]);
    plan.count = std::atoi(argv[5]);
    if ((plan.action != "ADD" && plan.action != "REMOVE" && plan.action != "ALTERNATE") || plan.threads < 1 ||
        plan.count < 1) {
        return Usage();
    }
    for (int at = 6; at < argc; at += 2) {
        const std::string option = argv[at];
        if (option == "--ignore-file-size-signal") {
            signal(SIGXFSZ, SIG_IGN);
            --at;
            continue;
        }
        if (at + 1 >= argc) return Usage();
        const std::string value = argv[at + 1];
        if (option == "--start-when") {
            plan.startWhen = value;
        } else if (option == "--until") {
            plan.until = value;
        } else if (option == "--file-size-limit") {
            const rlimit limit{std::strtoul(value.c_str(), nullptr, 10), std::strtoul(value.c_str(), nullptr, 10)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                std::perror("threaded_host: setrlimit");
                return 2;
            }
        } else {
            return Usage();
        }
    }

    const taghost::TagLibrary tagLibrary(library);
    if (!tagLibrary.Loaded()) {
        std::fprintf(stderr, "threaded_host: %s\n", tagLibrary.Error().c_str());
        return 2;
    }
    const ProcessTagRequestFunction processTagRequest = tagLibrary.ProcessTagRequest();

    if (!plan.startWhen.empty()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Exists(plan.startWhen)) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "threaded_host: %s did not appear\n", plan.startWhen.c_str());
                return 2;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // The threads start together.
    std::mutex mutex;
    std::condition_variable started;
    bool go = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < plan.threads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                started.wait(lock, [&] { return go; });
            }
            RunThread(processTagRequest, plan, t);
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    started.notify_all();
    for (std::thread& thread : threads) thread.join();
    return anyError ? 1 : 0;
}
