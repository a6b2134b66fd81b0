#pragma once
// Runs the save helper (velko-save-child) as a child process, with the file-fault layer preloaded
// when asked, and tells how it ended.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace velko::reliability {

struct Fault {
    std::filesystem::path folder;  // only operations under it are counted
    long at = 0;                   // 0: count only
    std::string action = "kill";   // kill, eio or enospc
    std::filesystem::path log;     // every counted operation, one a line
};

struct ChildEnd {
    bool started = false;
    bool killed = false;  // ended by SIGKILL
    int exit_code = -1;
    std::string error;   // what it wrote to stderr
    std::string output;  // what it wrote to stdout
};

struct Child {
    pid_t pid = -1;
    std::filesystem::path error_file;
};

// Where a child's stdout goes: beside its stderr.
inline std::filesystem::path output_file_of(const std::filesystem::path& error_file) {
    return error_file.string() + ".stdout";
}

// Starts `arguments` (the program first); stderr goes to `error_file`, stdout beside it.
inline Child start_child(const std::vector<std::string>& arguments, const std::optional<Fault>& fault,
                         const std::filesystem::path& error_file) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "VELKO_FAULT_", 12) != 0) environment.emplace_back(*e);
    if (fault) {
        environment.push_back("LD_PRELOAD=" VELKO_FILE_FAULTS_LIBRARY);
        environment.push_back("VELKO_FAULT_DIR=" + fault->folder.string());
        environment.push_back("VELKO_FAULT_AT=" + std::to_string(fault->at));
        environment.push_back("VELKO_FAULT_ACTION=" + fault->action);
        if (!fault->log.empty()) environment.push_back("VELKO_FAULT_LOG=" + fault->log.string());
    }
    std::vector<char*> env, argv;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = arguments;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_file_of(error_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child child;
    child.error_file = error_file;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

inline ChildEnd wait_child(const Child& child) {
    ChildEnd end;
    if (child.pid < 0) return end;
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    end.started = true;
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::ifstream in(child.error_file);
    end.error.assign(std::istreambuf_iterator<char>(in), {});
    std::ifstream out(output_file_of(child.error_file));
    end.output.assign(std::istreambuf_iterator<char>(out), {});
    return end;
}

inline ChildEnd run_child(const std::vector<std::string>& arguments, const std::optional<Fault>& fault,
                          const std::filesystem::path& error_file) {
    return wait_child(start_child(arguments, fault, error_file));
}

}  // namespace velko::reliability
