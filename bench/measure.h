#pragma once
// A command run as a user runs it, timed, with its peak memory (Linux).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace bench {

struct Measured {
    double seconds = 0;
    long peakMiB = 0;
    bool ok = false;
};

// Runs a shell command; its time and the largest resident set among it and its children.
inline Measured measure(const std::string& command) {
    Measured m;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peakMiB = ru.ru_maxrss / 1024;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!m.ok)
        std::printf("failed: %s\n", command.c_str());
    return m;
}

} // namespace bench
