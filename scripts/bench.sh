#!/usr/bin/env bash
# Installs what is missing, builds the benchmark preset, runs the benchmarks
# and the instruction and heap checks, and prints every figure of
# docs/performance.md as a ratio of two measurements taken in the same run.
#
#   PLENK_BENCH_REPETITIONS   repetitions of each benchmark (median reported), default 5
#   PLENK_BENCH_MIN_TIME      seconds each repetition runs at least, default 0.2
#   PLENK_BENCH_HEAP_CALLS    ADDs of the heap check, default 1000000
#   PLENK_BENCH_MEMCHECK_CALLS ADDs under valgrind's memcheck, default 100000
#   PLENK_BENCH_PARTS         which parts run, default "tag unixodbc goal": tag is the library
#                             on the do-nothing installer, unixodbc the real unixODBC with the
#                             shipped setup library on odbc.ini of PLENK_BENCH_SIZES data
#                             sources (default 1,100,1000,10000), goal the fresh processes
#   PLENK_BENCH_GOAL_ROUNDS   rounds of the goal run, default 7 (each starts 5 processes and 6 more
#                             for each size of odbc.ini)
#   PLENK_BENCH_GOAL_ADDS, PLENK_BENCH_GOAL_SOURCES  its ADDs per process (20) and the sizes of
#                             odbc.ini in data sources, side by side (10000,100000); the system
#                             calls and the heap peak are taken on the first size
#   PLENK_BENCH_COMMIT_ITERATIONS  processes per repetition of each benchmark of the goal of each
#                             commit (plenk_bench_commit, part goal), default 3
#   PLENK_BENCH_DIRECTORY     where the sandboxed configurations go, default build/bench/run;
#                             it must be on a disk (not tmpfs), since a commit's fsync is measured
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh scripts/packages/build.txt scripts/packages/unixodbc.txt scripts/packages/bench.txt

cmake --preset bench
cmake --build --preset bench

bin=build/bench/bench
results=build/bench/results
mkdir -p "$results"
repetitions=${PLENK_BENCH_REPETITIONS:-5}
min_time=${PLENK_BENCH_MIN_TIME:-0.2}
heap_calls=${PLENK_BENCH_HEAP_CALLS:-1000000}
memcheck_calls=${PLENK_BENCH_MEMCHECK_CALLS:-100000}
parts=" ${PLENK_BENCH_PARTS:-tag unixodbc goal} "
do_nothing="$PWD/$bin/do-nothing-installer"
repeat=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
        --benchmark_min_time="$min_time")
export PLENK_BENCH_DIRECTORY=${PLENK_BENCH_DIRECTORY:-$PWD/build/bench/run}
mkdir -p "$PLENK_BENCH_DIRECTORY"
file_system=$(stat -f -c %T "$PLENK_BENCH_DIRECTORY")
case $file_system in
    tmpfs|ramfs) echo "bench.sh: $PLENK_BENCH_DIRECTORY is in memory ($file_system); name a directory on a disk" >&2
                 exit 2 ;;
esac
echo "== configurations in $PLENK_BENCH_DIRECTORY ($file_system on $(df --output=source "$PLENK_BENCH_DIRECTORY" | tail -1))"
rm -f "$results"/*.csv

if [[ $parts == *" tag "* ]]; then
echo "== time: the first call (a process of its own, in order), beside a later call"
"$bin/plenk_bench" "${repeat[@]}" --benchmark_filter='FirstAdd|BM_Add_ThroughLibrary/real_time/threads:1$' \
    --benchmark_out="$results/first-call.csv" --benchmark_out_format=csv
echo "== time: later calls through the library beside the do-nothing installer called directly"
"$bin/plenk_bench" "${repeat[@]}" --benchmark_enable_random_interleaving=true --benchmark_filter=-FirstAdd \
    --benchmark_out="$results/do-nothing.csv" --benchmark_out_format=csv
fi

if [[ $parts == *" unixodbc "* ]]; then
echo "== time: real unixODBC and the shipped setup library in a sandboxed configuration, beside the floor"
env -u LD_LIBRARY_PATH "$bin/plenk_bench_unixodbc" "${repeat[@]}" --benchmark_enable_random_interleaving=true \
    --benchmark_filter=-Threads --benchmark_out="$results/unixodbc.csv" --benchmark_out_format=csv
echo "== time: 1 and 8 threads at once (a process of its own: a library that loses the heap aborts it)"
env -u LD_LIBRARY_PATH "$bin/plenk_bench_unixodbc" "${repeat[@]}" --benchmark_filter=Threads \
    --benchmark_out="$results/threads.csv" --benchmark_out_format=csv ||
    echo "the thread benchmarks ended with status $?"
echo "== time: real unixODBC with the do-nothing setup library (no file written)"
env -u LD_LIBRARY_PATH PLENK_BENCH_SETUP=do-nothing "$bin/plenk_bench_unixodbc" "${repeat[@]}" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/do-nothing-setup.csv" --benchmark_out_format=csv
fi

if [[ $parts == *" goal "* ]]; then
echo "== the goal: fresh processes, ADDs of new names and ADDs replacing data sources, each size of odbc.ini side by side, first call included"
goal_directory="$PLENK_BENCH_DIRECTORY/goal"
env -u LD_LIBRARY_PATH PLENK_BENCH_GOAL_CSV="$results/goal.csv" "$bin/plenk_goal" "$goal_directory"
echo "== the goal of each commit: per ADD net of the process start, fresh processes of 1 and of 21 ADDs of new names, by rename and in place, host beside floor"
env -u LD_LIBRARY_PATH "$bin/plenk_bench_commit" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results/commit.csv" --benchmark_out_format=csv
goal_adds=${PLENK_BENCH_GOAL_ADDS:-20}
echo "-- system calls of one process of $goal_adds ADDs (strace -f -c), host beside floor"
for program in host floor; do
    env -u LD_LIBRARY_PATH "$bin/plenk_goal" --prepare "$goal_directory"
    if [ $program = host ]; then
        command=(build/bench/taghost --template="$goal_directory/adds-$goal_adds.template" "$PWD/build/bench/PLENK.so")
    else
        command=("$bin/plenk_goal_floor" "$goal_adds")
    fi
    ODBCSYSINI="$goal_directory" strace -f -c -o "$results/strace.$program" "${command[@]}" >/dev/null
    echo "$program:"
    # The calls column of each system call's line, the most frequent first.
    awk 'NR > 2 && $NF != "total" && $0 !~ /^-/ { printf "  %-14s %6d\n", $NF, $4 }' "$results/strace.$program" |
        sort -k2 -n -r | head -12
done
echo "-- heap peak of one process of one ADD (valgrind massif), beside the file"
goal_sources=${PLENK_BENCH_GOAL_SOURCES:-10000,100000}
for sources in "${goal_sources%%,*}" 1; do
    env -u LD_LIBRARY_PATH PLENK_BENCH_GOAL_SOURCES=$sources "$bin/plenk_goal" --prepare "$goal_directory"
    file_bytes=$(stat -c %s "$goal_directory/odbc.ini")
    for program in host floor; do
        env -u LD_LIBRARY_PATH PLENK_BENCH_GOAL_SOURCES=$sources "$bin/plenk_goal" --prepare "$goal_directory"
        if [ $program = host ]; then
            command=(build/bench/taghost --template="$goal_directory/adds-1.template" "$PWD/build/bench/PLENK.so")
        else
            command=("$bin/plenk_goal_floor" 1)
        fi
        ODBCSYSINI="$goal_directory" valgrind --tool=massif --massif-out-file="$results/massif.$program.$sources" \
            "${command[@]}" >/dev/null 2>&1
        peak=$(sed -n 's/^mem_heap_B=//p' "$results/massif.$program.$sources" | sort -n | tail -1)
        printf '%-6s one ADD on %6d data sources (odbc.ini %8d bytes): heap peak %10d bytes\n' \
            $program "$sources" "$file_bytes" "$peak"
    done
done
fi

if [[ $parts == *" tag "* ]]; then
# Instructions of the N calls only (the program toggles collection around them).
instructions() {
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$results/callgrind.$1.$2" \
        "$bin/plenk_one_add" "$@" 2>&1 | sed -n 's/^==[0-9]*== Collected : //p'
}
echo "== instructions (callgrind)"
library_one=$(LD_LIBRARY_PATH="$do_nothing" instructions library 1)
library_hundred=$(LD_LIBRARY_PATH="$do_nothing" instructions library 100)
direct_one=$(LD_LIBRARY_PATH="$do_nothing" instructions direct 1)
floor_one=$(LD_LIBRARY_PATH="$do_nothing" instructions floor 1)
unixodbc_library=$(unset LD_LIBRARY_PATH; instructions library 10 shipped-setup)
unixodbc_direct=$(unset LD_LIBRARY_PATH; instructions direct 10 shipped-setup)
echo "one ADD through the library, do-nothing installer:   $library_one instructions"
echo "100 ADDs through the library, do-nothing installer:  $library_hundred instructions"
echo "the same ADD as one direct installer call:           $direct_one instructions"
echo "the floor of one ADD (bench/Floor.h):                 $floor_one instructions"
echo "10 ADDs through the library, real unixODBC, shipped setup library:  $unixodbc_library instructions"
echo "the same 10 ADDs as direct calls:                                   $unixodbc_direct instructions"
echo "-- where one ADD's instructions go (inclusive, do-nothing installer)"
callgrind_annotate --inclusive=yes "$results/callgrind.library.1" 2>/dev/null |
    grep -E 'ProcessTagRequest|AddDataSource|GetRequiredAttribute|RegOpenKeyExA|BenchHost::Find|SQLConfigDataSource|dlsym@@|CString::' |
    sed -E 's/ *\?\?\?:/  /; s/ \[[^]]*\]$//; s/\(([^()]|\([^()]*\))*\)//g'

# The library's own per ADD: N ADDs less one, over N - 1, less the host's
# answers to the library's questions (counted in the one-ADD profile).
inclusive() {
    callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null | awk -v pattern="$2" '
        index($0, pattern) { gsub(/,/, "", $1); sum += $1 } END { print sum + 0 }'
}
host_one=$(( $(inclusive "$results/callgrind.library.1" 'BenchHost::IsAttributePresent') +
             $(inclusive "$results/callgrind.library.1" 'BenchHost::GetAttributeValue') ))
per_add=$(( (library_hundred - library_one) / 99 ))
echo "-- per ADD: (100 ADDs - 1 ADD) / 99, less the host's answers to the library"
echo "instructions per ADD:                                 $per_add"
echo "the host's answers (16 calls):                        $host_one"
echo "the library's own per ADD:                            $(( per_add - host_one ))"
echo "-- the floor's parts (do-nothing installer, one ADD)"
for part in 'dlsym@@' 'getenv.c:getenv' '/open64.c:open' 'read.c:read' 'close.c:close'; do
    printf '%-52s %s\n' "$part" "$(inclusive "$results/callgrind.floor.1" "$part")"
done

echo "== heap over $heap_calls ADDs"
LD_LIBRARY_PATH="$do_nothing" "$bin/plenk_one_add" heap "$heap_calls"
echo "-- valgrind memcheck over $memcheck_calls ADDs"
LD_LIBRARY_PATH="$do_nothing" valgrind --tool=memcheck --leak-check=full --error-exitcode=1 \
    "$bin/plenk_one_add" heap "$memcheck_calls" 2>&1 |
    grep -E 'total heap usage|definitely lost|indirectly lost|possibly lost|ERROR SUMMARY' |
    sed 's/^==[0-9]*== *//'
fi

csv_files=()
for file in first-call do-nothing unixodbc threads do-nothing-setup; do
    [ -s "$results/$file.csv" ] && csv_files+=("$results/$file.csv")
done
[ ${#csv_files[@]} -gt 0 ] || exit 0
echo "== ratios (medians of $repetitions repetitions, each pair from the same run)"
awk -F, '
    FNR == 1 { next }
    {
        name = $1; gsub(/"/, "", name)
        # With repetitions, the median; with one run, the run itself.
        if (name ~ /_(mean|stddev|cv)$/) next
        if (name ~ /_median$/) sub(/_median$/, "", name)
        else if (name in time) next
        time[name] = $3; items[name] = $7; bytes[name] = $6
    }
    function ratio(label, a, b) {
        if (!(a in time) || !(b in time) || time[b] == 0) { printf "%-62s (not measured)\n", label; return }
        printf "%-62s %10.0f ns / %10.0f ns = %8.2f\n", label, time[a], time[b], time[a] / time[b]
    }
    function share(label, part, whole) {
        if (!(part in time) || !(whole in time)) return
        printf "%-62s %10.0f ns of %9.0f ns = %7.1f%%\n", label, time[part], time[whole], 100 * time[part] / time[whole]
    }
    function micro(label, a, b) {
        if (!(a in time) || !(b in time) || time[b] == 0) return
        printf "%-54s %12.1f us / %10.1f us = %8.2f\n", label, time[a] / 1000, time[b] / 1000, time[a] / time[b]
    }
    END {
        one = "/real_time/threads:1"
        if (("BM_Add_ThroughLibrary" one) in time) {
        print "-- per tag, do-nothing installer"
        ratio("ADD through the library / one direct call", "BM_Add_ThroughLibrary" one, "BM_Add_DirectCall" one)
        ratio("REMOVE through the library / one direct call", "BM_Remove_ThroughLibrary", "BM_Remove_DirectCall")
        ratio("ADD through the library / its floor", "BM_Add_ThroughLibrary" one, "BM_Add_Floor")
        ratio("REMOVE through the library / its floor", "BM_Remove_ThroughLibrary", "BM_Remove_Floor")
        ratio("the floor of an ADD / one direct call", "BM_Add_Floor", "BM_Add_DirectCall" one)
        share("share of an ADD: the host answering the library", "BM_Add_HostQuestions", "BM_Add_ThroughLibrary" one)
        share("share of an ADD: the driver presence test", "BM_PresenceTest" one, "BM_Add_ThroughLibrary" one)
        share("share of an ADD: its bare system calls (open, read, close)", "BM_DriverFileSystemCalls" one, "BM_Add_ThroughLibrary" one)
        if (("BM_Add_DirectCallLookupEach" one) in time)
            printf "%-62s %10.0f ns of %9.0f ns = %7.1f%%\n", "the entry look-up (dlsym) in an ADD",
                time["BM_Add_DirectCallLookupEach" one] - time["BM_Add_DirectCall" one],
                time["BM_Add_ThroughLibrary" one],
                100 * (time["BM_Add_DirectCallLookupEach" one] - time["BM_Add_DirectCall" one]) / time["BM_Add_ThroughLibrary" one]
        print "-- first call / later call"
        ratio("first ADD through the library / a later ADD", "BM_FirstAdd_ThroughLibrary", "BM_Add_ThroughLibrary" one)
        ratio("first ADD through the library / first direct (dlopen+dlsym)", "BM_FirstAdd_ThroughLibrary", "BM_FirstAdd_DirectCall")
        print "-- values of N bytes each (7 values): ns per byte, and beside a direct caller joining them"
        for (n = 10; n <= 1000000; n *= 10) {
            lib = "BM_Add_ValueBytes_ThroughLibrary/" n; dir = "BM_Add_ValueBytes_DirectBuildList/" n
            if (!(lib in time)) continue
            printf "%-14s library %8.3f ns/byte   direct %8.3f ns/byte   ratio %6.2f\n", "N = " n,
                time[lib] / (7 * n), time[dir] / (7 * n), time[lib] / time[dir]
        }
        print "-- presence test as odbcinst.ini grows"
        for (s = 2; s <= 1024; s *= 8) {
            key = "BM_PresenceTest_DriverSections/" s
            if (key in time) ratio("  " s " sections / 2 sections", key, "BM_PresenceTest_DriverSections/2")
        }
        print "-- throughput (tags per second, all threads) with N threads / with 1 thread"
        split("BM_Add_ThroughLibrary BM_Add_DirectCall BM_Add_DirectCallLookupEach BM_PresenceTest BM_DriverFileSystemCalls", names, " ")
        for (i = 1; i <= 5; ++i) {
            line = sprintf("%-28s", names[i])
            for (t = 2; t <= 8; t *= 2) {
                a = names[i] "/real_time/threads:" t; b = names[i] one
                if ((a in items) && (b in items) && items[b] > 0) line = line sprintf("  %d threads %5.2fx", t, items[a] / items[b])
            }
            print line
        }
        }
        n = split(sizes, size, ",")
        if (n > 0 && ("BM_UnixOdbc_Add_ThroughLibrary/" size[1] "/real_time") in time) {
        print "-- real unixODBC, shipped setup library (sandboxed): through the library / its floor, same files"
        split("Add AddNew Remove RemoveAbsent", operation, " ")
        label["Add"] = "ADD of a name in the file (replaced)"; label["AddNew"] = "ADD of a new name"
        label["Remove"] = "REMOVE of a name in the file"; label["RemoveAbsent"] = "REMOVE of an absent name"
        for (o = 1; o <= 4; ++o) {
            for (i = 1; i <= n; ++i) {
                suffix = "/" size[i] "/real_time"
                micro(sprintf("%s, %d data sources", label[operation[o]], size[i]),
                      "BM_UnixOdbc_" operation[o] "_ThroughLibrary" suffix, "BM_UnixOdbc_" operation[o] "_Floor" suffix)
            }
        }
        print "-- real unixODBC: through the library / the same installer calls made directly"
        for (i = 1; i <= n; ++i) {
            suffix = "/" size[i] "/real_time"
            micro(sprintf("ADD (replaced), %d data sources", size[i]),
                  "BM_UnixOdbc_Add_ThroughLibrary" suffix, "BM_UnixOdbc_Add_DirectCall" suffix)
            micro(sprintf("REMOVE, %d data sources", size[i]),
                  "BM_UnixOdbc_Remove_ThroughLibrary" suffix, "BM_UnixOdbc_Remove_DirectCall" suffix)
        }
        micro("one odbcinst -i -s -l run / ADD through the library, " size[1], "BM_OdbcinstCommand_Add/real_time",
              "BM_UnixOdbc_Add_ThroughLibrary/" size[1] "/real_time")
        }
        if (("BM_UnixOdbc_Add_ThroughLibrary_Threads" one) in items) {
            print "-- real unixODBC, shipped setup library: tags per second, 8 threads / 1 thread (each its own name)"
            split("BM_UnixOdbc_Add_ThroughLibrary_Threads BM_UnixOdbc_Add_Floor_Threads", names, " ")
            for (i = 1; i <= 2; ++i) {
                a = names[i] "/real_time/threads:8"; b = names[i] one
                if ((a in items) && (b in items) && items[b] > 0)
                    printf "%-54s %10.1f /s / %10.1f /s = %6.2f\n", names[i], items[a], items[b], items[a] / items[b]
                else
                    printf "%-54s (not measured)\n", names[i]
            }
        }
        if ("BM_UnixOdbc_DoNothingSetup_Add_ThroughLibrary" in time) {
            print "-- real unixODBC, the do-nothing setup library (no file written)"
            micro("ADD through the library / the direct call", "BM_UnixOdbc_DoNothingSetup_Add_ThroughLibrary",
                  "BM_UnixOdbc_DoNothingSetup_Add_DirectCall")
        }
    }' sizes="${PLENK_BENCH_SIZES:-1,100,1000,10000}" "${csv_files[@]}"
if [ -n "${unixodbc_library:-}" ] && [ -n "${unixodbc_direct:-}" ]; then
    awk -v a="$unixodbc_library" -v b="$unixodbc_direct" -v l="$library_one" -v d="$direct_one" -v f="$floor_one" \
        -v h="$host_one" 'BEGIN {
        printf "%-62s %10d / %10d = %8.3f\n", "instructions: ADD through the library / direct, unixODBC", a, b, a / b
        printf "%-62s %10d - %10d = %8d\n", "instructions: the library alone, per ADD (do-nothing)", l, d, l - d
        printf "%-62s %10d / %10d = %8.3f\n", "instructions: one ADD less the host answering / its floor", l - h, f, (l - h) / f
    }'
fi
