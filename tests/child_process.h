// Running a program in a child process with a chosen environment and
// collecting what it printed, for the tests of per-process settings.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zeb::test {

struct child_result {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string out, err;
};

// Environment changes for the child: a value, or nullptr to remove the name.
using environment_changes = std::vector<std::pair<std::string, const char*>>;

inline child_result run_child(const std::string& path, const std::vector<std::string>& args,
                              const environment_changes& changes = {}) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value == nullptr)
      env.erase(name);
    else
      env[name] = value;
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> all_args{path};
  all_args.insert(all_args.end(), args.begin(), args.end());
  for (std::string& text : all_args) argv.push_back(text.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  child_result result;
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// The value of "key=value" lines in a child's output; empty when absent.
inline std::string reported(const std::string& output, const std::string& key) {
  std::string prefix = key + "=";
  size_t at = output.rfind("\n" + prefix);
  if (at == std::string::npos) {
    if (output.compare(0, prefix.size(), prefix) != 0) return "";
    at = 0;
  } else {
    at += 1;
  }
  size_t end = output.find('\n', at);
  return output.substr(at + prefix.size(), end == std::string::npos ? end : end - at - prefix.size());
}

// Runs this very program again with one GoogleTest test selected and the
// environment changed (plus `role_variable`=`role`, which the test reads to
// know it is the child): the way to test a setting read once per process.
inline child_result run_test_in_child(const std::string& test, const std::string& role_variable,
                                      const char* role, environment_changes changes = {}) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  self[length] = '\0';
  changes.push_back({role_variable, role});
  return run_child(self, {"--gtest_filter=" + test}, changes);
}

}  // namespace zeb::test
