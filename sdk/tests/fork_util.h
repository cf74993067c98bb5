// fork_util.h — waiting for a forked child with a time limit, so that a child hung for ever fails a test
// instead of holding it up.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelkora_sdk::testing_fork {

// The exit status of child `pid`, or -1 once `limit_ms` passed (the child is then killed) or when it did not
// exit by itself.
inline int wait_child(pid_t pid, int limit_ms) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, limit_ms);
        close(fd);
        if (ready == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pelkora_sdk::testing_fork
