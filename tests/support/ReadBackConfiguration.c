/* Prints the system data sources, or with the argument "user" the user's, as
 * a driver reads them: the list of
 * sections, and for each its keywords and their values, all through
 * unixODBC's SQLGetPrivateProfileString. Run as a process of its own after
 * each change, since unixODBC serves a value it has read from a cache for
 * seconds and keeps the configuration directory it first found for the rest
 * of the process.
 *
 * Output, one line each, every text in hexadecimal so that any byte survives:
 *   S <name>               a section
 *   K <keyword> <value>    a keyword of the section above it
 * Exit status 0, or 2 when a list did not fit the buffers. */
#include <malloc.h>
#include <odbcinst.h>
#include <stdio.h>
#include <string.h>

/* Far more than an input of the fuzz target can write. */
#define LIST_CAPACITY (1 << 18)

static char Sections[LIST_CAPACITY];
static char Keywords[LIST_CAPACITY];
static char Value[LIST_CAPACITY];

static void PrintHex(const char* text)
{
    static const char Digits[] = "0123456789abcdef";
    const unsigned char* byte;
    putchar(' ');
    for (byte = (const unsigned char*)text; *byte != '\0'; ++byte) {
        putchar(Digits[*byte >> 4]);
        putchar(Digits[*byte & 15]);
    }
}

/* Reads one entry, list or value; 0 when it may have been cut short. */
static int Read(const char* section, const char* keyword, char* buffer)
{
    int length = SQLGetPrivateProfileString(section, keyword, "", buffer, LIST_CAPACITY, "ODBC.INI");
    if (length < 0 || length >= LIST_CAPACITY - 2) {
        fprintf(stderr, "read_back_configuration: an entry did not fit %d bytes\n", LIST_CAPACITY);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv)
{
    const char* section;
    const char* keyword;

    /* unixODBC parses the whole file again for every entry and frees it
     * after: without a large top pad and trim threshold each parse grows and
     * shrinks the heap by brk, page by page, and a file of 1,000 data sources
     * takes minutes instead of seconds. */
    mallopt(M_TOP_PAD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    SQLSetConfigMode(argc > 1 && strcmp(argv[1], "user") == 0 ? ODBC_USER_DSN : ODBC_SYSTEM_DSN);
    if (!Read(NULL, NULL, Sections))
        return 2;
    for (section = Sections; *section != '\0'; section += strlen(section) + 1) {
        fputs("S", stdout);
        PrintHex(section);
        putchar('\n');
        if (!Read(section, NULL, Keywords))
            return 2;
        for (keyword = Keywords; *keyword != '\0'; keyword += strlen(keyword) + 1) {
            if (!Read(section, keyword, Value))
                return 2;
            fputs("K", stdout);
            PrintHex(keyword);
            PrintHex(Value);
            putchar('\n');
        }
    }
    return fflush(stdout) == 0 ? 0 : 2;
}
