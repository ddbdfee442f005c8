// Two starts of the application over one data folder where no session bus
// keeps them to one process: both make their start-up calls and save a run to
// the history and the settings at the same moment, round after round. Every
// entry of both is kept, no record is ever set aside as unreadable and no
// temporary file is left: their reads, changes and writes never interleave.
#include <gtest/gtest.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/owned_fd.h"

extern char** environ;

namespace vellora::stress {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 10;

// A child with its standard input and output on pipes of ours.
struct Saver {
  pid_t pid = -1;
  OwnedFd in;           // write end of the child's standard input
  FILE* out = nullptr;  // read end of its standard output

  ~Saver() {
    in.close();  // end of input: the child ends
    if (out != nullptr) std::fclose(out);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

// Both starts run without a session bus (so, in the application, neither
// finds the other) and keep a master key, should one be needed, in a file of
// the test's own.
std::vector<std::string> saver_environment(const fs::path& config) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      continue;
    env.emplace_back(entry);
  }
  env.push_back("XDG_CONFIG_HOME=" + config.string());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vellora-stress-bus");
  return env;
}

bool spawn_saver(Saver& saver, const fs::path& dir, const std::string& name,
                 const std::vector<std::string>& env) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0) return false;
  if (::pipe(from_child) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  std::string dir_arg = dir.string(), name_arg = name;
  char* argv[] = {const_cast<char*>(VELLORA_RECORD_SAVER), dir_arg.data(), name_arg.data(),
                  nullptr};
  std::vector<char*> envp;
  for (const std::string& entry : env)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const int rc =
      posix_spawn(&saver.pid, VELLORA_RECORD_SAVER, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  saver.in = OwnedFd(to_child[1]);
  saver.out = ::fdopen(from_child[0], "r");
  if (rc != 0) saver.pid = -1;
  return rc == 0 && saver.out != nullptr;
}

std::string answer_of(Saver& saver) {
  char line[4096];
  if (std::fgets(line, sizeof line, saver.out) == nullptr) return "(no answer: the child ended)";
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The titles the history file holds, in order; a failed read is one "?".
std::vector<std::string> history_titles(const fs::path& dir) {
  simdjson::dom::parser parser;
  simdjson::dom::array list;
  if (parser.load((dir / "history.json").string()).get_array().get(list) != simdjson::SUCCESS)
    return {"?"};
  std::vector<std::string> titles;
  for (simdjson::dom::element entry : list) {
    std::string_view title;
    if (entry["title"].get_string().get(title) != simdjson::SUCCESS) return {"?"};
    titles.emplace_back(title);
  }
  return titles;
}

TEST(TwoProcessesTest, SavingAtOnceLosesNothingAndSetsNothingAside) {
  char pattern[] = "/tmp/vellora-two-processes-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root(pattern);
  const fs::path dir = root / "data" / "com.quintfold.vellora";
  fs::create_directories(dir);
  const auto env = saver_environment(root / "config");

  std::set<std::string> expected;
  {
    Saver a, b;
    ASSERT_TRUE(spawn_saver(a, dir, "a", env));
    ASSERT_TRUE(spawn_saver(b, dir, "b", env));
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // Round 0 is a first start of both: no record exists yet.
      const std::string line = std::to_string(round) + "\n";
      ASSERT_EQ(::write(a.in.get(), line.data(), line.size()), ssize_t(line.size()));
      ASSERT_EQ(::write(b.in.get(), line.data(), line.size()), ssize_t(line.size()));
      EXPECT_EQ(answer_of(a), "ok " + std::to_string(round));
      EXPECT_EQ(answer_of(b), "ok " + std::to_string(round));
      expected.insert("a-" + std::to_string(round));
      expected.insert("b-" + std::to_string(round));

      const auto titles = history_titles(dir);
      EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()), expected);
      EXPECT_EQ(titles.size(), expected.size());
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".unreadable-"), std::string::npos) << "set aside: " << name;
        EXPECT_FALSE(name.ends_with(".tmp")) << "left behind: " << name;
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace vellora::stress
