// What Microsoft's static run-time would give an image of its C++ ABI,
// for the images of this build, which link none (cmake/Windows.cmake links
// this file into each one that uses exceptions).

// RTTI descriptors point at type_info's virtual table. Exceptions match on
// the decorated type names alone, so an object of our own stands in for it:
// ??_7type_info@@6B@ is aliased to this symbol when linking.
extern "C" const void* const plenk_type_info_vftable[2] = {nullptr, nullptr};

#if defined(_M_IX86)
// The load configuration. On 32-bit Windows the exception handlers an image
// registers on the stack must be listed in its safe-handler table, and the
// table is reached only through this structure; an image without it is
// marked as having no handlers at all, and Windows then refuses to run them.
// The linker fills the table from the objects and provides its two symbols.
extern "C" {
extern const void* const __safe_se_handler_table[];
extern const char __safe_se_handler_count;  // absolute: its address is the count

struct LoadConfigurationDirectory32 {
    unsigned int size;
    unsigned int timeDateStamp;
    unsigned short majorVersion;
    unsigned short minorVersion;
    unsigned int globalFlagsClear;
    unsigned int globalFlagsSet;
    unsigned int criticalSectionDefaultTimeout;
    unsigned int deCommitFreeBlockThreshold;
    unsigned int deCommitTotalFreeThreshold;
    unsigned int lockPrefixTable;
    unsigned int maximumAllocationSize;
    unsigned int virtualMemoryThreshold;
    unsigned int processHeapFlags;
    unsigned int processAffinityMask;
    unsigned short csdVersion;
    unsigned short dependentLoadFlags;
    unsigned int editList;
    unsigned int securityCookie;
    // Addresses, so that the structure is initialized when linking: nothing
    // runs at load in these images.
    const void* const* seHandlerTable;
    const char* seHandlerCount;
};

extern const LoadConfigurationDirectory32 _load_config_used = {
    sizeof(LoadConfigurationDirectory32), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    __safe_se_handler_table, &__safe_se_handler_count};
}
#endif
