/* The names that the goal's replacing ADDs give, the same for taghost's
 * template (GoalRun.cpp) and the floor program (GoalFloor.c): ADD `add` of
 * `adds` replaces data source sourceK of an odbc.ini of `sources`
 * (bench/Sandbox.h's DataSourceFileText), K spread evenly through the file. */
#ifndef PLENK_BENCH_GOAL_NAMES_H
#define PLENK_BENCH_GOAL_NAMES_H

#include <stdio.h>

static inline void GoalReplacedName(char* name, size_t size, int add, int adds, int sources)
{
    snprintf(name, size, "source%lld", (long long)add * sources / (adds + 1));
}

#endif
