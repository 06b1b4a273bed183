// qlm-launch: starts an engine program tied to the application's life.
//
//   qlm-launch <application pid> [--keep-groups] -- <program> [arguments...]
//
// The kernel sends the program SIGTERM when its parent (the application) dies, so no emulator
// outlives a crashed application. The program replaces this process, so the launched process id
// runs the program itself and its exit status is the program's.
//
// --keep-groups makes setgroups(2) succeed without effect for the program and what it runs. In a
// user namespace of an ordinary user the kernel refuses it, and virtiofsd quits when it can't drop
// its supplementary groups, which are then just the user's own.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int exitUsage = 64; // EX_USAGE
constexpr int exitParentGone = 70; // EX_SOFTWARE

int usage()
{
    std::fprintf(stderr, "usage: qlm-launch <application pid> [--keep-groups] -- <program> [arguments...]\n");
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

#if defined(__x86_64__)
#define QLM_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define QLM_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

bool keepGroups()
{
#ifdef QLM_AUDIT_ARCH
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, QLM_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setgroups, 0, 1),
        // An error number of 0 is a success that never reaches the kernel's own setgroups.
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter };
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    errno = ENOSYS;
    return false;
#endif
}

}

int main(int argc, char** argv)
{
    pid_t application = 0;
    if (argc < 4 || !parsePID(argv[1], application))
        return usage();
    int first = 2;
    bool keepsGroups = std::strcmp(argv[first], "--keep-groups") == 0;
    if (keepsGroups)
        ++first;
    if (first + 1 >= argc || std::strcmp(argv[first], "--") != 0 || !*argv[first + 1])
        return usage();
    char** program = argv + first + 1;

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

    if (keepsGroups && !keepGroups()) {
        std::fprintf(stderr, "qlm-launch: can't keep the groups: %s\n", std::strerror(errno));
        return exitParentGone;
    }

    ::execv(program[0], program);
    int code = errno;
    std::fprintf(stderr, "qlm-launch: can't run %s: %s\n", program[0], std::strerror(code));
    return code == ENOENT ? 127 : 126;
}
