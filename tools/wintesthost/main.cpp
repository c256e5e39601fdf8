// The least tag host that drives a tag library under Wine, built in the same
// ABI as a real host (Microsoft's, 32-bit): it calls the library through
// virtual calls and throws its own CCFXException* with the system's
// exception machinery, so that the exception crosses the library as a real
// host's does. It is compiled apart from the library and fills the request
// interface by slot number.
//
//   wintesthost [--throw] [--repeat N] LIBRARY [NAME=VALUE ...]
//
// Each NAME=VALUE is one attribute of the tag (split at the first "=", so a
// value may itself be NAME=VALUE). Every RaiseTagError is printed as
//   RaiseTagError: [error] [detail]
// and returns, or with --throw throws the host's exception, which must come
// back through RaiseHostException and reach the host's catch as the same
// pointer. --repeat runs the tag N more times after a first run, silently,
// and prints msvcrt's heap use (the heap of the library's strings) before
// them, at its highest while an error was being raised, and after them. The
// exit status is 0 when no error was raised, 1 when one was, 2 when the host
// could not run the tag.
#include "tools/wintesthost/HostRuntime.h"

// The host's exception type: class, global namespace, thrown by pointer.
class CCFXException {
public:
    const char* reason;
};

namespace {

CCFXException g_hostException = {"raised from RaiseTagError"};
bool g_quiet = false;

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
    while (_heapwalk(&entry) == kHeapOk) {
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
    HostRequest(Attribute* attributes, int count, bool throwOnError)
        : attributes_(attributes), count_(count), throwOnError_(throwOnError) {}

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
        if (throwOnError_) throw &g_hostException;
    }
    virtual void RaiseHostException(CCFXException* exception) {
        PrintLine("RaiseHostException: ", exception == &g_hostException ? "the host's own exception"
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
    bool throwOnError_;
};

typedef void(__cdecl* ProcessTagRequestFunction)(HostRequest* request);

// Runs one tag occurrence as a host does: whatever the library lets out of
// ProcessTagRequest is caught here.
void RunTag(ProcessTagRequestFunction processTagRequest, HostRequest* request) {
    try {
        processTagRequest(request);
    } catch (CCFXException* exception) {
        PrintLine("caught: ", exception == &g_hostException ? "the host's own exception"
                                                             : "a pointer the host never threw");
    } catch (...) {
        PrintLine("caught: an exception that is not the host's");
    }
}

void PrintHeapUse(const char* when, HeapUse use) {
    char line[128];
    _snprintf(line, sizeof line, "heap %s: %ld blocks, %ld bytes\n", when, use.blocks, use.bytes);
    Print(line);
}

constexpr int kMaxAttributes = 64;

int RunHost(int argc, char** argv) {
    bool throwOnError = false;
    long repeat = 0;
    int next = 1;
    for (; next < argc && strncmp(argv[next], "--", 2) == 0; ++next) {
        if (_stricmp(argv[next], "--throw") == 0) {
            throwOnError = true;
        } else if (_stricmp(argv[next], "--repeat") == 0 && next + 1 < argc) {
            repeat = atol(argv[++next]);
        } else {
            PrintLine("unknown option ", argv[next]);
            return 2;
        }
    }
    if (next >= argc) {
        PrintLine("usage: wintesthost [--throw] [--repeat N] LIBRARY [NAME=VALUE ...]");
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

    HostRequest request(attributes, count, throwOnError);
    RunTag(processTagRequest, &request);
    if (repeat > 0) {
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
    return request.errorsRaised == 0 ? 0 : 1;
}

}  // namespace

// Entry point (/entry:HostStart): no C run-time start-up, so the arguments
// come from msvcrt.
extern "C" void __cdecl HostStart() {
    int argc = 0;
    char** argv = nullptr;
    char** environment = nullptr;
    HostStartupInfo startupInfo = {0};
    __getmainargs(&argc, &argv, &environment, 0, &startupInfo);
    ExitProcess(static_cast<unsigned int>(RunHost(argc, argv)));
}
