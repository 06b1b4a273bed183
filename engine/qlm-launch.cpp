// qlm-launch: starts an engine program tied to the application's life.
//
//   qlm-launch <application pid> -- <program> [arguments...]
//
// The kernel sends the program SIGTERM when its parent (the application) dies, so no emulator
// outlives a crashed application. The program replaces this process, so the launched process id
// runs the program itself and its exit status is the program's.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int exitUsage = 64; // EX_USAGE
constexpr int exitParentGone = 70; // EX_SOFTWARE

int usage()
{
    std::fprintf(stderr, "usage: qlm-launch <application pid> -- <program> [arguments...]\n");
    return exitUsage;
}

// A positive decimal process id, nothing else.
bool parsePID(const char* text, pid_t& pid)
{
    if (!*text)
        return false;
    long long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
        if (value > 0x7fffffff)
            return false;
    }
    if (value <= 0)
        return false;
    pid = pid_t(value);
    return true;
}

}

int main(int argc, char** argv)
{
    pid_t application = 0;
    if (argc < 4 || !parsePID(argv[1], application) || std::strcmp(argv[2], "--") != 0 || !*argv[3])
        return usage();

    // Kept across exec: the program gets SIGTERM when our parent ends.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        std::fprintf(stderr, "qlm-launch: prctl failed: %s\n", std::strerror(errno));
        return exitParentGone;
    }
    // The application may have died before the line above; then no signal would ever come.
    if (::getppid() != application) {
        std::fprintf(stderr, "qlm-launch: the application (process %d) is gone\n", int(application));
        return exitParentGone;
    }

    ::execv(argv[3], argv + 3);
    int code = errno;
    std::fprintf(stderr, "qlm-launch: can't run %s: %s\n", argv[3], std::strerror(code));
    return code == ENOENT ? 127 : 126;
}
