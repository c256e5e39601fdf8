// The sizes of odbc.ini, in data sources, that the goal measurements run on
// side by side: PLENK_BENCH_GOAL_SOURCES, a comma-separated list, default
// 10000,100000.
#ifndef PLENK_BENCH_GOAL_SIZES_H
#define PLENK_BENCH_GOAL_SIZES_H

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<int> GoalSizes() {
    const char* value = std::getenv("PLENK_BENCH_GOAL_SOURCES");
    std::stringstream list(value != nullptr && *value != '\0' ? value : "10000,100000");
    std::vector<int> sizes;
    for (std::string size; std::getline(list, size, ',');) {
        if (std::atoi(size.c_str()) > 0) sizes.push_back(std::atoi(size.c_str()));
    }
    if (sizes.empty()) sizes.push_back(10000);
    return sizes;
}

#endif
