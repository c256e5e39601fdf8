/* The floor program of the goal measurement: a fresh process that does what
 * COUNT ADD tags of new names cannot do without (bench/FloorRequest.h) on the
 * configuration in $ODBCSYSINI, and nothing else. A bare C program, so that
 * its start is a process start and no more.
 *
 *   plenk_goal_floor COUNT   ADDs of goal1 ... goalCOUNT; 0 only starts */
#include <stdio.h>
#include <stdlib.h>

#include "FloorRequest.h"

int main(int argc, char** argv)
{
    FloorFiles files;
    FloorBuffer buffer = {0};
    const char* directory = getenv("ODBCSYSINI");
    long count;
    long add;
    if (argc != 2 || directory == NULL) {
        fprintf(stderr, "usage: ODBCSYSINI=DIR plenk_goal_floor COUNT\n");
        return 2;
    }
    count = strtol(argv[1], NULL, 10);
    FloorFilesIn(&files, directory);
    for (add = 1; add <= count; ++add) {
        char name[32];
        char section[256];
        const int length = snprintf(section, sizeof section,
                                    "[goal%ld]\nDriver=MySQL\nSERVER=127.0.0.1\nDATABASE=sales\nUID=app\n"
                                    "PWD=secret\nPORT=3306\nOPTION=3\n\n",
                                    add);
        snprintf(name, sizeof name, "goal%ld", add);
        if (!FloorTagAdd(&files, name, section, (size_t)length, &buffer)) {
            fprintf(stderr, "plenk_goal_floor: ADD %ld failed\n", add);
            return 1;
        }
    }
    FloorBufferFree(&buffer);
    return 0;
}
