/*
 * Starts other programs detached and reports the outcome as Windows shell launch codes.
 * `shell_open` resolves the program in PATH and builds argv before forking. The child starts a new
 * session and forks again, so the grandchild runs on with nothing waiting for it. The child exits
 * at once and is reaped. The grandchild resets signals, marks descriptors close-on-exec, points
 * stdin at /dev/null and execs. A close-on-exec pipe brings back the errno of a failed step, and
 * end-of-file with no bytes means the exec succeeded.
 */
#include "shell/launch.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

#include "shell/platform.hpp"
#include "support/write_all.hpp"

extern char** environ;

namespace shell {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The file to execute: the program itself when it names a path, else the first
// regular file of that name in PATH. None when nothing in PATH fits.
std::optional<std::string> resolve_program(std::string_view program) {
    std::string name(program);
    // A name with any slash is used as given, relative to the working folder when not absolute;
    // exec reports whether it exists.
    if (name.find('/') != std::string::npos) return name;
    const auto path_variable = environment_variable("PATH");
    // An unset or empty PATH falls back to the default list.
    std::string search =
        path_variable && !path_variable->empty() ? *path_variable : std::string("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    // `<=` lets a trailing colon produce a final empty entry, and empty entries mean the current
    // folder: "/bin::" tries /bin, then . twice.
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string folder = search.substr(start, end - start);
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/" + name;
        // Only the file type is checked, not the execute bit, so a non-executable match is
        // returned and exec then reports EACCES.
        if (is_regular_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// By value: errno itself may change while it is written.
void write_errno(int fd, int error) { support::write_all(fd, &error, sizeof error); }

// Runs in the forked child: only async-signal-safe calls from here on, so it ends with a
// plain _exit that leaves the stdio buffers copied from the parent unwritten.
[[noreturn]] void start_detached(const char* file, char* const* argv, int report_fd) {
    ::setsid();
    // After `setsid` the child leads a new session; the grandchild is not a session leader, and
    // its parent exits at once, so `shell_open`'s waitpid returns promptly.
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
        write_errno(report_fd, errno);
        ::_exit(1);
    }
    // The intermediate child's exit status is not examined by `shell_open`.
    if (grandchild > 0) ::_exit(0);

    // The program starts with a clean signal state and none of our descriptors
    // but the standard ones; the report pipe closes itself on a successful exec.
    sigset_t none;
    // exec keeps the blocked mask and ignored dispositions, so both are reset; the sigaction calls
    // that fail, such as for SIGKILL, are ignored.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::sigaction(signal_number, &defaults, nullptr);
#ifdef CLOSE_RANGE_CLOEXEC
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
    // If stdin was closed, open may return 0, which is already stdin, so no dup is needed.
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != STDIN_FILENO) {
        ::dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
    }
    ::execve(file, argv, environ);
    // Reached only when execve failed; the parent maps this errno, and 127 is the exit status.
    write_errno(report_fd, errno);
    ::_exit(127);
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view text) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        while (i < n && is_blank(text[i])) ++i;
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        while (i < n) {
            const char c = text[i];
            if (!quoted && is_blank(c)) break;
            if (c == '\\') {
                // Counts the whole backslash run: `\\\"` (three backslashes before a quote) gives
                // one backslash and a literal quote, while `\\"` gives one backslash and the quote
                // toggles quoting.
                std::size_t count = 0;
                while (i < n && text[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    argument.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    // Backslashes not followed by a quote stay literal, so `C:\dir\` keeps both.
                    argument.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes, a doubled quote is a literal quote and quoting continues:
                // `"a""b"` gives a"b.
                if (quoted && i + 1 < n && text[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            argument += c;
            ++i;
        }
        // An argument is pushed even when empty, so `""` gives one empty argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

LaunchResult launch_code_for_errno(int error, const std::filesystem::path& program) {
    switch (error) {
        case ENOENT: {
            // ENOENT comes both from a missing file and from a missing folder; a bare name has an
            // empty parent, checked as ".".
            auto folder = program.parent_path();
            if (folder.empty()) folder = ".";
            return is_folder(folder) ? kLaunchFileNotFound : kLaunchPathNotFound;
        }
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return kLaunchPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR: return kLaunchAccessDenied;
        case ENOMEM: return kLaunchOutOfMemory;
        case ENOEXEC:
        case E2BIG:
        case ELIBBAD:
        case EINVAL: return kLaunchBadFormat;
        case ETXTBSY: return kLaunchSharingViolation;
        default:
            // EAGAIN, EMFILE, ENFILE and anything unforeseen: out of resources.
            return kLaunchOutOfResources;
    }
}

std::optional<std::string> launch_code_message(LaunchResult code) {
    switch (code) {
        case kLaunchFileNotFound: return "The system cannot find the file specified.";
        case kLaunchPathNotFound: return "The system cannot find the path specified.";
        case kLaunchAccessDenied: return "Access is denied.";
        case kLaunchOutOfMemory: return "Not enough memory resources are available to process this command.";
        case kLaunchBadFormat: return "An attempt was made to load a program with an incorrect format.";
        default: return std::nullopt;
    }
}

LaunchResult shell_open(std::string_view program, std::string_view parameters) {
    // An empty program can't be looked up, so it reports file not found without forking.
    if (program.empty()) return kLaunchFileNotFound;
    auto file = resolve_program(program);
    if (!file) return kLaunchFileNotFound;

    // Everything the child needs is built before the fork.
    std::vector<std::string> arguments;
    // argv[0] is the program as given, not the path from the PATH search.
    arguments.emplace_back(program);
    for (auto& argument : split_command_line(parameters)) arguments.push_back(std::move(argument));
    // argv points into the strings of `arguments`, which the forked child inherits unchanged.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int report[2];
    // O_CLOEXEC makes a successful exec close the write end, which is what gives the parent
    // end-of-file.
    if (::pipe2(report, O_CLOEXEC) != 0) return launch_code_for_errno(errno, *file);

    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return launch_code_for_errno(error, *file);
    }
    if (child == 0) {
        ::close(report[0]);
        start_detached(file->c_str(), argv.data(), report[1]);
    }
    ::close(report[1]);

    // The parent closed its write end just above, so the grandchild holds the only one and the
    // read below can reach end-of-file. waitpid waits only for the intermediate child and is
    // retried on EINTR.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // The pipe reaches end-of-file when the program's exec closed it; an errno
    // arrives first when the start failed.
    int error = 0;
    // Reads up to one int, retrying on EINTR and stopping at end-of-file or error.
    std::size_t got = 0;
    char* data = reinterpret_cast<char*>(&error);
    while (got < sizeof error) {
        ssize_t n = ::read(report[0], data + got, sizeof error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(report[0]);
    // A whole errno means a step failed, e.g. exec's ENOENT becomes 2 or 3.
    if (got == sizeof error) return launch_code_for_errno(error, *file);
    // A partial errno can't be read, so it reports out of resources.
    if (got != 0) return kLaunchOutOfResources;
    // No bytes at end-of-file: the exec succeeded, and 42 is reported.
    return kLaunchStarted;
}

}  // namespace shell
