// threaded-host: one tag run from many threads of one process at once, as a
// tag host that serves many pages at once runs it. The packages' test in a
// fresh root uses it to show that no data source is lost when they do.
//   threaded-host LIBRARY THREADS COUNT CFX_PLENK NAME=VALUE...
// Each of THREADS threads runs the tag COUNT times. In each VALUE, %t becomes
// the thread's number (1 to THREADS), %i the run's within its thread (1 to
// COUNT) and %% a '%'. Each error a tag raises is one line on standard error,
// "title: detail", as taghost writes it; a last line on standard output counts
// the tags and those that raised one. Exit status: 0 when no tag raised an
// error, 1 when one did, 2 for a usage or loading problem.
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/taghost/HostRequest.h"
#include "tools/taghost/TagHost.h"

namespace {

constexpr char kUsage[] =
    "Usage: threaded-host LIBRARY THREADS COUNT CFX_PLENK NAME=VALUE...\n"
    "Runs the tag from THREADS threads at once, COUNT times in each; in a VALUE, %t is the\n"
    "thread's number (1 to THREADS), %i the run's (1 to COUNT), %% a '%'.\n";
constexpr char kTagName[] = "CFX_PLENK";
constexpr char kForeignException[] = "threaded-host: the tag library ended the tag with an exception of its own";
constexpr unsigned long kMostThreads = 1000;
constexpr unsigned long kMostRuns = 1000000;

// Lines of different threads never interleave.
std::mutex outputLock;

void WriteErrorLine(const std::string& line) {
    std::lock_guard<std::mutex> hold(outputLock);
    std::cerr << line << std::endl;
}

int UsageError(const std::string& problem) {
    std::cerr << "threaded-host: " << problem << "\n" << kUsage;
    return 2;
}

// A positive decimal number of at most `most`, or 0.
unsigned long Count(const std::string& text, unsigned long most) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= most ? value : 0;
}

std::string Substituted(const std::string& value, unsigned long thread, unsigned long run) {
    std::string result;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size()) {
            const char what = value[i + 1];
            if (what == 't' || what == 'i' || what == '%') {
                result += what == 't' ? std::to_string(thread) : what == 'i' ? std::to_string(run) : "%";
                ++i;
                continue;
            }
        }
        result += value[i];
    }
    return result;
}

// One occurrence of the tag; an error ends it, as taghost's default does.
class Request : public HostRequest {
public:
    explicit Request(const taghost::Attributes& attributes) : attributes_(attributes) {}
    virtual ~Request() = default;

    int errors = 0;

    int IsAttributePresent(const char* name) override {
        return attributes_.count(taghost::UpperCase(name)) != 0 ? 1 : 0;
    }
    const char* GetAttributeValue(const char* name) override {
        auto found = attributes_.find(taghost::UpperCase(name));
        return found == attributes_.end() ? "" : found->second.c_str();
    }
    void RaiseTagError(const char* error, const char* detail) override {
        ++errors;
        WriteErrorLine(std::string(error != nullptr ? error : "") + ": " + (detail != nullptr ? detail : ""));
        throw &exception_;
    }
    void RaiseHostException(CCFXException* exception) override { throw exception; }

private:
    const taghost::Attributes& attributes_;
    CCFXException exception_;
};

struct Attribute {
    std::string name;
    std::string value;
};

// Every thread starts its first tag once all have been made, or none does.
class StartLine {
public:
    // True when the threads are to run.
    bool Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        opened_.wait(hold, [this] { return open_; });
        return go_;
    }
    void Open(bool go) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            open_ = true;
            go_ = go;
        }
        opened_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
    bool go_ = false;
};

unsigned long RunThread(const taghost::TagLibrary& library, const std::vector<Attribute>& attributes,
                        unsigned long thread, unsigned long runs, StartLine& start) {
    if (!start.Wait()) return 0;
    unsigned long failed = 0;
    for (unsigned long run = 1; run <= runs; ++run) {
        taghost::Attributes values;
        for (const Attribute& attribute : attributes) values[attribute.name] = Substituted(attribute.value, thread, run);
        Request request(values);
        try {
            library.ProcessTagRequest()(&request);
        } catch (CCFXException*) {
            // The tag ended on an error already reported.
        } catch (...) {
            WriteErrorLine(kForeignException);
            ++request.errors;
        }
        if (request.errors != 0) ++failed;
    }
    return failed;
}

int Run(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (arguments.size() < 4) return UsageError("a tag library, THREADS, COUNT and the tag name are needed");
    const unsigned long threads = Count(arguments[1], kMostThreads);
    const unsigned long runs = Count(arguments[2], kMostRuns);
    if (threads == 0) return UsageError("THREADS is a number from 1 to " + std::to_string(kMostThreads));
    if (runs == 0) return UsageError("COUNT is a number from 1 to " + std::to_string(kMostRuns));
    if (taghost::UpperCase(arguments[3]) != kTagName) return UsageError(std::string("this host runs ") + kTagName);

    std::vector<Attribute> attributes;
    for (size_t i = 4; i < arguments.size(); ++i) {
        const size_t equals = arguments[i].find('=');
        if (equals == 0 || equals == std::string::npos) {
            // The argument may be a value given without its name: never echo it.
            return UsageError("attribute " + std::to_string(i - 3) + " is not of the form NAME=VALUE");
        }
        attributes.push_back({taghost::UpperCase(arguments[i].substr(0, equals)), arguments[i].substr(equals + 1)});
    }

    const taghost::TagLibrary library(arguments[0]);
    if (!library.Loaded()) {
        std::cerr << "threaded-host: " << library.Error() << "\n";
        return 2;
    }

    StartLine start;
    std::vector<unsigned long> failed(threads, 0);
    std::vector<std::thread> workers;
    try {
        for (unsigned long thread = 1; thread <= threads; ++thread) {
            workers.emplace_back([&, thread] { failed[thread - 1] = RunThread(library, attributes, thread, runs, start); });
        }
    } catch (const std::system_error& error) {
        std::cerr << "threaded-host: cannot start thread " << workers.size() + 1 << ": " << error.what() << "\n";
        start.Open(false);
        for (std::thread& worker : workers) worker.join();
        return 2;
    }
    start.Open(true);
    for (std::thread& worker : workers) worker.join();

    unsigned long failedTags = 0;
    for (unsigned long count : failed) failedTags += count;
    std::cout << "tags run: " << threads * runs << " (" << threads << " threads, " << runs
              << " each), with an error: " << failedTags << std::endl;
    return failedTags == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        std::cerr << "threaded-host: out of memory\n";
        return 2;
    }
}
