#include "tests/support/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

namespace {

std::vector<std::string> environment_for(const run_request& request) {
    std::map<std::string, std::string> env;
    if (!request.clear_env) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string text = *entry;
            std::size_t eq = text.find('=');
            if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& name : request.unset_env) env.erase(name);
    for (const auto& [name, value] : request.set_env) env[name] = value;
    std::vector<std::string> list;
    for (const auto& [name, value] : env) list.push_back(name + "=" + value);
    return list;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

run_result run(const run_request& request) {
    std::signal(SIGPIPE, SIG_IGN);  // a child may leave before reading its input
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_texts;
    argv_texts.push_back(request.argv0.value_or(request.program));
    argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
    std::vector<std::string> env_texts = environment_for(request);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!request.cwd.empty() && chdir(request.cwd.c_str()) != 0) _exit(126);
        if (request.address_space_limit) {
            struct rlimit limit {*request.address_space_limit, *request.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        execve(request.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    if (request.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3];
        int count = 0;
        if (out_open) fds[count++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[count++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_fd) {
                ssize_t n = write(in_fd, request.input.data() + written, request.input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 || written == request.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            std::string& target = fds[i].fd == out_pipe[0] ? result.out : result.err;
            if (n > 0) {
                target.append(buffer, static_cast<std::size_t>(n));
            } else {
                (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

run_result run(const std::string& program, const std::vector<std::string>& args) {
    run_request request;
    request.program = program;
    request.args = args;
    return run(request);
}

outcome outcome_of(const run_result& result) { return {result.out, result.err, result.status}; }

std::ostream& operator<<(std::ostream& stream, const outcome& value) {
    return stream << "{out: \"" << value.out << "\", err: \"" << value.err << "\", status: " << value.status << "}";
}

}  // namespace test_support
