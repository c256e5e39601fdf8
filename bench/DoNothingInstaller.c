/* A stand-in for the ODBC installer library that does nothing: installed as
 * libodbcinst.so.2 in a directory of its own that comes first on
 * LD_LIBRARY_PATH, it is the copy the library's search load finds. Whatever a
 * benchmark measures through it is the library's own cost and the loader's. */
int SQLConfigDataSource(void* parent, unsigned short request, const char* driver, const char* attributes) {
    (void)parent;
    (void)request;
    (void)driver;
    (void)attributes;
    return 1;
}

/* Lets a benchmark make sure that the search finds this copy. */
int PlenkBenchDoNothingInstaller(void) { return 1; }
