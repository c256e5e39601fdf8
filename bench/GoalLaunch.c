/* Starts one program of the goal measurement and reports it: wall time from
 * its spawn to its exit, its CPU time and its peak resident size, as one line
 * "milliseconds cpu_milliseconds peak_kilobytes exit_status" on standard
 * output; the program's own standard output goes to /dev/null.
 *
 * A program's peak resident size counts that of the process it was started
 * from (the kernel keeps the larger one across exec, and posix_spawn starts
 * it from the parent's memory), so the measurement starts each program from
 * this small one rather than from the measuring program itself.
 *
 *   plenk_goal_launch PROGRAM [ARGUMENT ...] */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double Milliseconds(const struct timespec* time)
{
    return (double)time->tv_sec * 1e3 + (double)time->tv_nsec / 1e6;
}

static double TimevalMilliseconds(const struct timeval* time)
{
    return (double)time->tv_sec * 1e3 + (double)time->tv_usec / 1e3;
}

int main(int argc, char** argv)
{
    posix_spawn_file_actions_t quiet;
    struct timespec start;
    struct timespec end;
    struct rusage usage;
    pid_t child = 0;
    int status = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: plenk_goal_launch PROGRAM [ARGUMENT ...]\n");
        return 2;
    }
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawn(&child, argv[1], &quiet, NULL, argv + 1, environ) != 0
        || wait4(child, &status, 0, &usage) != child) {
        perror(argv[1]);
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.4f %.4f %ld %d\n", Milliseconds(&end) - Milliseconds(&start),
           TimevalMilliseconds(&usage.ru_utime) + TimevalMilliseconds(&usage.ru_stime), usage.ru_maxrss,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
