// removal_trap.h — stops a forked child at its first removal of a file by folder and name (unlinkat), for
// tests of what the end of a process leaves behind: the test runs what it wants there (a fork, an exit) while
// the removal waits. The child also sees a file system without unnamed files (O_TMPFILE), so a save takes the
// path such a file system gives it.
#pragma once
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace pelkora_sdk::testing_trap {

// What a child that cannot set the trap up exits with; the test is skipped then.
inline constexpr int kNoTrap = 77;

#if defined(__x86_64__)
inline constexpr bool kCanTrap = true;

namespace detail {

inline void (*g_at_first)() = nullptr;
inline std::atomic<bool> g_trapped{false};

// The removal itself goes by the folder's path from the current directory, which the filter lets through;
// before that the first one runs the test's step.
inline void on_sigsys(int, siginfo_t*, void* context) {
    const int saved = errno;
    greg_t* r = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (!g_trapped.exchange(true)) g_at_first();
    char path[4096];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", static_cast<int>(r[REG_RDI]),
                  reinterpret_cast<const char*>(r[REG_RSI]));
    const long done = ::syscall(SYS_unlinkat, AT_FDCWD, path, static_cast<int>(r[REG_RDX]));
    r[REG_RAX] = done < 0 ? -errno : done;
    errno = saved;
}

}  // namespace detail

// In a forked child: from now on its first unlinkat() with a folder descriptor runs `at_first` first (which
// may fork or exit), and an openat() asking for an unnamed file fails with EOPNOTSUPP. Exits with kNoTrap
// when the system refuses the filter.
inline void trap_removals(void (*at_first)()) {
    detail::g_at_first = at_first;
    struct sigaction sa {};
    sa.sa_sigaction = detail::on_sigsys;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;  // a removal that the first one's step makes is trapped too
    sigemptyset(&sa.sa_mask);
    constexpr unsigned kTmpFile = 020000000;  // __O_TMPFILE
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(AT_FDCWD), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFile, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::sigaction(SIGSYS, &sa, nullptr) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        ::_exit(kNoTrap);
}
#else
inline constexpr bool kCanTrap = false;
inline void trap_removals(void (*)()) { ::_exit(kNoTrap); }
#endif

}  // namespace pelkora_sdk::testing_trap
