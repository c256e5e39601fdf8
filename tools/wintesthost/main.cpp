// The least tag host that drives a tag library under Wine, built in the same
// ABI as a real host (Microsoft's, 32-bit): it calls the library through
// virtual calls and throws its own CCFXException* with the system's
// exception machinery, so that the exception crosses the library as a real
// host's does. It is compiled apart from the library and fills the request
// interface by slot number.
//
//   wintesthost [--throw | --throw-new] [--again-after COMMAND] [--repeat N] [--start-gate NAME]
//               [--pause-at FUNCTION CALL MARKER] [--pause-after MARKER] LIBRARY [NAME=VALUE ...]
//
// Each NAME=VALUE is one attribute of the tag (split at the first "=", so a
// value may itself be NAME=VALUE). Every RaiseTagError is printed as
//   RaiseTagError: [error] [detail]
// and returns, or with --throw throws the host's exception (a static
// object), or with --throw-new one made with the host's own operator new,
// which the host deletes once it has caught it; either must come back
// through RaiseHostException and reach the host's catch as the same pointer.
// --again-after runs the tag a second time, as the first, once the program
// started by the command line COMMAND has ended with status 0 (its output
// goes to standard error), as another program may change the system between
// two pages.
// --start-gate waits, once the library is loaded, until the manual-reset event
// NAME is set, after adding one to the semaphore NAME.arrived, so that a test
// releases several hosts' tags at once. The wait is bounded (110 s: hosts
// started together on 2 busy cores arrive far apart, and the tests give up
// on a program after 120 s) so that a gate never opened is reported.
// --pause-at makes the library's CALLth call of the registry function
// FUNCTION create the file MARKER and wait there for ever (PausePoint.h), so
// that a test kills the host at that point of a request.
// --pause-after does the same once the tags have run, so that a test looks at
// what the library keeps for the life of the process (the machine-wide lock's
// mutex) while the host is known to be alive.
// --repeat runs the tag N more times after a first run, silently, and prints
// msvcrt's heap use (the heap of the library's strings, whatever run-time the
// host itself is built on) before them, at its highest while an error was
// being raised, and after them. The exit status is 0 when no error was
// raised, 1 when one was, 2 when the host could not run the tag.
//
// The host is built once per C++ run-time of Microsoft's compilers (msvcrt,
// msvcr71 to msvcr120, vcruntime140 over ucrtbase): its throw, its catch and
// its operator new are that run-time's. The start-up of each family is in a
// file of its own (StartMsvcrt.cpp, StartUcrt.cpp).
#include "tools/wintesthost/HostRuntime.h"
#include "tools/wintesthost/PausePoint.h"

// The host's exception type: class, global namespace, thrown by pointer.
class CCFXException {
public:
    const char* reason;
};

namespace {

enum class ThrowMode { None, Static, New };

CCFXException g_hostException = {"raised from RaiseTagError"};
// The exception object the host threw last.
CCFXException* g_thrown = nullptr;
bool g_quiet = false;
HeapWalkFunction g_libraryHeapWalk = nullptr;

void Print(const char* text) {
    if (g_quiet) return;
    unsigned long written = 0;
    WriteFile(GetStdHandle(kStandardOutput), text, static_cast<unsigned long>(strlen(text)), &written, nullptr);
}

void PrintLine(const char* first, const char* second = "", const char* third = "") {
    Print(first);
    Print(second);
    Print(third);
    Print("\n");
}

__declspec(noreturn) void HostSlotCalled(const char* slot) {
    PrintLine("the library called the host's own slot ", slot);
    ExitProcess(3);
}

struct Attribute {
    const char* name;
    const char* value;
};

struct HeapUse {
    long blocks;
    long bytes;
};

HeapUse MeasureHeap() {
    HeapUse use = {0, 0};
    _HEAPINFO entry = {nullptr, 0, 0};
    while (g_libraryHeapWalk(&entry) == kHeapOk) {
        if (entry._useflag == kUsedEntry) {
            ++use.blocks;
            use.bytes += static_cast<long>(entry._size);
        }
    }
    return use;
}

// The request object. The slot order is the host contract's; the slots the
// library must never call end the process loudly.
class HostRequest {
public:
    HostRequest(Attribute* attributes, int count, ThrowMode throwMode)
        : attributes_(attributes), count_(count), throwMode_(throwMode) {}

    virtual void Slot0() { HostSlotCalled("0"); }
    virtual int IsAttributePresent(const char* name) { return Find(name) != nullptr ? 1 : 0; }
    virtual const char* GetAttributeValue(const char* name) {
        const Attribute* attribute = Find(name);
        return attribute != nullptr ? attribute->value : "";
    }
    virtual void Slot3() { HostSlotCalled("3"); }
    virtual void Slot4() { HostSlotCalled("4"); }
    virtual void Slot5() { HostSlotCalled("5"); }
    virtual void Slot6() { HostSlotCalled("6"); }
    virtual void Slot7() { HostSlotCalled("7"); }
    virtual void Slot8() { HostSlotCalled("8"); }
    virtual void Slot9() { HostSlotCalled("9"); }
    virtual void Slot10() { HostSlotCalled("10"); }
    virtual void Slot11() { HostSlotCalled("11"); }
    virtual void RaiseTagError(const char* error, const char* detail) {
        ++errorsRaised;
        Print("RaiseTagError: [");
        Print(error != nullptr ? error : "(null)");
        Print("] [");
        Print(detail != nullptr ? detail : "(null)");
        Print("]\n");
        if (measureHeap) {
            const HeapUse use = MeasureHeap();
            if (use.blocks > heapWhileRaising.blocks) heapWhileRaising = use;
        }
        if (throwMode_ == ThrowMode::Static) {
            g_thrown = &g_hostException;
            throw g_thrown;
        }
        if (throwMode_ == ThrowMode::New) {
            g_thrown = new CCFXException{"made with the host's new"};
            throw g_thrown;
        }
    }
    virtual void RaiseHostException(CCFXException* exception) {
        PrintLine("RaiseHostException: ", exception != nullptr && exception == g_thrown
                                              ? "the host's own exception"
                                              : "a pointer the host never threw");
        throw exception;
    }

    int errorsRaised = 0;
    bool measureHeap = false;
    HeapUse heapWhileRaising = {0, 0};

private:
    const Attribute* Find(const char* name) const {
        for (int i = 0; i < count_; ++i) {
            if (_stricmp(attributes_[i].name, name) == 0) return &attributes_[i];
        }
        return nullptr;
    }

    Attribute* attributes_;
    int count_;
    ThrowMode throwMode_;
};

typedef void(__cdecl* ProcessTagRequestFunction)(HostRequest* request);

// Runs one tag occurrence as a host does: whatever the library lets out of
// ProcessTagRequest is caught here.
void RunTag(ProcessTagRequestFunction processTagRequest, HostRequest* request) {
    try {
        processTagRequest(request);
    } catch (CCFXException* exception) {
        const bool own = exception != nullptr && exception == g_thrown;
        PrintLine("caught: ", own ? "the host's own exception" : "a pointer the host never threw");
        // What the host made with its own new it frees with its own delete.
        if (own && exception != &g_hostException) delete exception;
        g_thrown = nullptr;
    } catch (...) {
        PrintLine("caught: an exception that is not the host's");
    }
}

// A number in decimal, into a buffer of at least 24 bytes (ucrtbase.dll has
// no _snprintf, so the host formats its own).
const char* Decimal(long value, char* buffer) {
    char* end = buffer + 23;
    *end = '\0';
    const bool negative = value < 0;
    unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        *--end = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--end = '-';
    return end;
}

void PrintHeapUse(const char* when, HeapUse use) {
    char blocks[24];
    char bytes[24];
    Print("heap ");
    Print(when);
    Print(": ");
    Print(Decimal(use.blocks, blocks));
    Print(" blocks, ");
    Print(Decimal(use.bytes, bytes));
    Print(" bytes\n");
}

constexpr int kMaxAttributes = 64;

// Runs a command line to its end; true when it ended with status 0.
bool RunCommand(char* commandLine) {
    StartupInfo startup = {};
    startup.size = sizeof startup;
    startup.flags = kUseStandardHandles;
    startup.standardInput = GetStdHandle(kStandardInput);
    startup.standardOutput = GetStdHandle(kStandardError);
    startup.standardError = GetStdHandle(kStandardError);
    ProcessInformation process = {};
    if (CreateProcessA(nullptr, commandLine, nullptr, nullptr, 1, 0, nullptr, nullptr, &startup, &process) == 0) {
        return false;
    }
    WaitForSingleObject(process.process, kWaitForever);
    unsigned long status = 1;
    const bool ended = GetExitCodeProcess(process.process, &status) != 0;
    CloseHandle(process.thread);
    CloseHandle(process.process);
    return ended && status == 0;
}

constexpr unsigned long kStartGateMilliseconds = 110000;

bool PassStartGate(const char* name) {
    char arrivedName[300];
    if (strlen(name) + sizeof ".arrived" > sizeof arrivedName) return false;
    size_t length = strlen(name);
    for (size_t i = 0; i < length; ++i) arrivedName[i] = name[i];
    const char suffix[] = ".arrived";
    for (size_t i = 0; i < sizeof suffix; ++i) arrivedName[length + i] = suffix[i];
    void* gate = CreateEventA(nullptr, 1, 0, name);
    void* arrived = CreateSemaphoreA(nullptr, 0, 1000, arrivedName);
    const bool passed = gate != nullptr && arrived != nullptr && ReleaseSemaphore(arrived, 1, nullptr) &&
                        WaitForSingleObject(gate, kStartGateMilliseconds) == 0;
    if (arrived != nullptr) CloseHandle(arrived);
    if (gate != nullptr) CloseHandle(gate);
    return passed;
}

}  // namespace

int RunHost(int argc, char** argv) {
    ThrowMode throwMode = ThrowMode::None;
    long repeat = 0;
    char* againAfter = nullptr;
    const char* startGate = nullptr;
    const char* pauseFunction = nullptr;
    long pauseCall = 0;
    const char* pauseMarker = nullptr;
    const char* pauseAfterMarker = nullptr;
    int next = 1;
    for (; next < argc && strncmp(argv[next], "--", 2) == 0; ++next) {
        if (_stricmp(argv[next], "--throw") == 0) {
            throwMode = ThrowMode::Static;
        } else if (_stricmp(argv[next], "--throw-new") == 0) {
            throwMode = ThrowMode::New;
        } else if (_stricmp(argv[next], "--again-after") == 0 && next + 1 < argc) {
            againAfter = argv[++next];
        } else if (_stricmp(argv[next], "--repeat") == 0 && next + 1 < argc) {
            repeat = atol(argv[++next]);
        } else if (_stricmp(argv[next], "--start-gate") == 0 && next + 1 < argc) {
            startGate = argv[++next];
        } else if (_stricmp(argv[next], "--pause-at") == 0 && next + 3 < argc) {
            pauseFunction = argv[++next];
            pauseCall = atol(argv[++next]);
            pauseMarker = argv[++next];
        } else if (_stricmp(argv[next], "--pause-after") == 0 && next + 1 < argc) {
            pauseAfterMarker = argv[++next];
        } else {
            PrintLine("unknown option ", argv[next]);
            return 2;
        }
    }
    if (next >= argc) {
        PrintLine("usage: wintesthost [--throw | --throw-new] [--again-after COMMAND] [--repeat N] [--start-gate NAME]"
                  " [--pause-at FUNCTION CALL MARKER] [--pause-after MARKER]",
                  " LIBRARY [NAME=VALUE ...]");
        return 2;
    }
    const char* libraryPath = argv[next++];

    Attribute attributes[kMaxAttributes];
    int count = 0;
    for (; next < argc; ++next) {
        char* equals = strchr(argv[next], '=');
        if (equals == nullptr || count == kMaxAttributes) {
            PrintLine("not an attribute: ", argv[next]);
            return 2;
        }
        *equals = '\0';
        attributes[count].name = argv[next];
        attributes[count].value = equals + 1;
        ++count;
    }

    void* library = LoadLibraryA(libraryPath);
    if (library == nullptr) {
        PrintLine("cannot load ", libraryPath);
        return 2;
    }
    auto processTagRequest =
        reinterpret_cast<ProcessTagRequestFunction>(GetProcAddress(library, "ProcessTagRequest"));
    if (processTagRequest == nullptr) {
        PrintLine(libraryPath, " does not export ProcessTagRequest");
        return 2;
    }

    if (pauseFunction != nullptr && !ArmPausePoint(library, pauseFunction, pauseCall, pauseMarker)) {
        PrintLine("cannot pause at the library's calls of ", pauseFunction);
        return 2;
    }
    if (startGate != nullptr && !PassStartGate(startGate)) {
        PrintLine("the start gate was not opened: ", startGate);
        return 2;
    }
    HostRequest request(attributes, count, throwMode);
    RunTag(processTagRequest, &request);
    if (againAfter != nullptr) {
        if (!RunCommand(againAfter)) {
            PrintLine("the command given with --again-after failed: ", againAfter);
            return 2;
        }
        RunTag(processTagRequest, &request);
    }
    if (repeat > 0) {
        // The library's heap is msvcrt.dll's, which is not the host's own
        // unless the host is built on msvcrt.
        g_libraryHeapWalk =
            reinterpret_cast<HeapWalkFunction>(GetProcAddress(LoadLibraryA("msvcrt.dll"), "_heapwalk"));
        if (g_libraryHeapWalk == nullptr) {
            PrintLine("cannot find msvcrt.dll's _heapwalk");
            return 2;
        }
        const HeapUse before = MeasureHeap();
        g_quiet = true;
        request.measureHeap = true;
        for (long i = 0; i < repeat; ++i) RunTag(processTagRequest, &request);
        const HeapUse after = MeasureHeap();
        g_quiet = false;
        PrintHeapUse("before", before);
        PrintHeapUse("while raising", request.heapWhileRaising);
        PrintHeapUse("after", after);
    }
    if (pauseAfterMarker != nullptr) PauseForEver(pauseAfterMarker);
    return request.errorsRaised == 0 ? 0 : 1;
}
