/* The floor program of the goal measurement: a fresh process that does what
 * COUNT ADD tags cannot do without (bench/FloorRequest.h) on the
 * configuration in $ODBCSYSINI, and nothing else. A bare C program, so that
 * its start is a process start and no more.
 *
 *   plenk_goal_floor COUNT           ADDs of the new names goal1 ... goalCOUNT;
 *                                    0 only starts
 *   plenk_goal_floor COUNT SOURCES   ADDs replacing COUNT of the data sources of
 *                                    an odbc.ini of SOURCES (bench/GoalNames.h)
 *   plenk_goal_floor COUNT in-place  ADDs of the new names, each committed as the
 *                                    in-place commit does */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FloorRequest.h"
#include "GoalNames.h"

int main(int argc, char** argv)
{
    FloorFiles files;
    FloorBuffer buffer = {0};
    const char* directory = getenv("ODBCSYSINI");
    long count;
    long sources;
    long add;
    int inPlace;
    if ((argc != 2 && argc != 3) || directory == NULL) {
        fprintf(stderr, "usage: ODBCSYSINI=DIR plenk_goal_floor COUNT [SOURCES | in-place]\n");
        return 2;
    }
    count = strtol(argv[1], NULL, 10);
    inPlace = argc == 3 && strcmp(argv[2], "in-place") == 0;
    sources = argc == 3 && !inPlace ? strtol(argv[2], NULL, 10) : 0;
    FloorFilesIn(&files, directory);
    for (add = 1; add <= count; ++add) {
        char name[32];
        char section[256];
        int length;
        if (sources > 0)
            GoalReplacedName(name, sizeof name, (int)add, (int)count, (int)sources);
        else
            snprintf(name, sizeof name, "goal%ld", add);
        length = snprintf(section, sizeof section,
                          "[%s]\nDriver=MySQL\nSERVER=127.0.0.1\nDATABASE=sales\nUID=app\n"
                          "PWD=secret\nPORT=3306\nOPTION=3\n\n",
                          name);
        if (!(inPlace ? FloorTagAddInPlace : FloorTagAdd)(&files, name, section, (size_t)length, &buffer)) {
            fprintf(stderr, "plenk_goal_floor: ADD %ld failed\n", add);
            return 1;
        }
    }
    FloorBufferFree(&buffer);
    return 0;
}
