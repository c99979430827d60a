/*
 * Finds tools on PATH and runs them with posix_spawn and argument vectors, never through a shell.
 * runProgram waits and returns the exit status; readProgram also routes the child's standard
 * output into a pipe and collects it. spawn turns the quiet flag or output descriptor into file
 * actions, and waitFor maps the wait result to one exit number. posix_spawn does not search PATH,
 * so the program passed in must be a path, as findProgram returns.
 */
#include "programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

extern char **environ;

namespace {

std::vector<char *> argumentVector(const std::string &program,
                                   const std::vector<std::string> &args) {
    std::vector<char *> argv;
    // The pointers point into program and args, so those strings must outlive the vector's use in
    // spawn; argv[0] is the program's path.
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    // posix_spawn requires the argument list to end with a null pointer.
    argv.push_back(nullptr);
    return argv;
}

int waitFor(pid_t pid) {
    int status = 0;
    // Retries when a signal interrupts the wait; any other failure is reported as 127, the same as
    // a program that could not start.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return 127;
        }
    }
    // A child killed by a signal has no exit status, so it maps to 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

/// Starts program; outputFd, when not negative, becomes its standard output.
std::optional<pid_t> spawn(const std::string &program, const std::vector<std::string> &args,
                           bool quiet, int outputFd) {
    std::vector<char *> argv = argumentVector(program, args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        // An output descriptor wins over quiet for standard output; quiet still silences standard
        // error.
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    } else if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, so strerror takes it
    // directly.
    if (spawned != 0) {
        std::cerr << "proxy-helper: cannot run " << program << ": " << std::strerror(spawned)
                  << "\n";
        return std::nullopt;
    }
    return pid;
}

} // namespace

std::optional<std::string> findProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    // When PATH is unset, these three directories are searched.
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= also handles the piece after the last colon. Empty pieces are skipped, so "/a::/b"
    // tries /a/name, then /b/name.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

int runProgram(const std::string &program, const std::vector<std::string> &args, bool quiet) {
    const std::optional<pid_t> pid = spawn(program, args, quiet, -1);
    return pid ? waitFor(*pid) : 127;
}

std::optional<std::string> readProgram(const std::string &program,
                                       const std::vector<std::string> &args) {
    int fds[2];
    // With O_CLOEXEC, only the dup2 copy on the child's standard output survives exec, so the
    // child does not hold the read end.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const std::optional<pid_t> pid = spawn(program, args, false, fds[1]);
    // The parent closes the write end before reading; otherwise read would never see end of file.
    // If spawn failed, this makes the read end at once.
    close(fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    // Output from a run that fails or exits non-zero is discarded.
    if (!pid || waitFor(*pid) != 0) {
        return std::nullopt;
    }
    if (!output.empty() && output.back() == '\n') {
        // Removes a single trailing newline, so "'manual'\n" becomes "'manual'".
        output.pop_back();
    }
    return output;
}
