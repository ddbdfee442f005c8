// The record files survive a process that dies at any moment: a child saves
// history entries, settings, phrases and categories through the core while
// this test kills it with SIGKILL at random moments. After every kill each
// file must read as a whole record holding either the state before or the
// state after the write that was cut short. A full disk must give the exact
// write-failure text and leave the old file as it was.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/owned_fd.h"
#include "command_client.h"
#include "platform/key_protector.h"

extern char** environ;

namespace vellora::stress {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMaxKills = 300;
constexpr auto kTimeBudget = std::chrono::seconds(30);
const char* const kFiles[] = {"history", "settings", "phrases", "categories"};
constexpr std::string_view kCrashKey = "sk-crash-segreta-7d2e";  // what the writer saves

fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The state a record holds, as the child describes its changes: the history's
// titles joined by ",", the settings' last_category, the first phrase's text,
// the first category's label. nullopt: not one whole valid record.
std::optional<std::string> record_state(const std::string& file, const std::string& json,
                                        bool from_core) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json).get(root)) return std::nullopt;
  std::string_view text;
  if (file == "settings") {
    if (root["last_category"].get_string().get(text)) return std::nullopt;
    std::string_view key;
    if (!root["providers"]["custom"]["api_key"].get_string().get(key)) {
      // On disk the key is protected; the core reads it back in plain text.
      if (from_core ? key != kCrashKey : key.find(kCrashKey) != std::string_view::npos)
        return "bad key";
    }
    return std::string(text);
  }
  simdjson::dom::array list;
  if (root.get_array().get(list)) return std::nullopt;
  if (file == "history") {
    std::string titles;
    for (simdjson::dom::element entry : list) {
      std::string_view id, created_at, title;
      if (entry["id"].get_string().get(id) || entry["created_at"].get_string().get(created_at) ||
          entry["title"].get_string().get(title))
        return std::nullopt;
      if (!titles.empty()) titles += ",";
      titles += title;
    }
    return titles;
  }
  simdjson::dom::element first;
  if (list.at(0).get(first)) return std::nullopt;
  if (first[file == "phrases" ? "text" : "label"].get_string().get(text)) return std::nullopt;
  return std::string(text);
}

// The state of the file on disk; nullopt when absent or torn.
std::optional<std::string> file_state(const fs::path& dir, const std::string& file) {
  auto bytes = read_bytes(dir / (file + ".json"));
  if (!bytes) return std::nullopt;
  return record_state(file, *bytes, false);
}

// The state as the core itself reads the file.
std::optional<std::string> core_state(CoreUnderTest& core, const std::string& file) {
  Reply reply = core.call("load_" + file);
  if (!reply.ok) return std::nullopt;
  return record_state(file, reply.payload, true);
}

// The state after `change` is applied to `before`.
std::optional<std::string> apply_change(const std::string& file,
                                        const std::optional<std::string>& before,
                                        const std::string& change) {
  if (file != "history") return change;
  if (change == "clear") return std::string();
  std::string title = change.substr(4);  // "add <title>"
  return before && !before->empty() ? *before + "," + title : title;
}

struct Child {
  pid_t pid = -1;
  OwnedFd out;  // read end of the child's standard output
};

// The writer's environment: ours, with its configuration folder (where the
// master key of the API keys then lives, in a file) inside the test's folder
// and no session bus, so no kill ever touches the user's own keyring.
std::vector<std::string> writer_environment(const fs::path& config) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
      continue;
    env.emplace_back(entry);
  }
  env.push_back("XDG_CONFIG_HOME=" + config.string());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vellora-stress-bus");
  return env;
}

Child spawn_writer(const fs::path& dir, const std::vector<std::string>& env, unsigned long seq,
                   int first_file) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  OwnedFd read_end(fds[0]);
  OwnedFd write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string dir_arg = dir.string(), seq_arg = std::to_string(seq),
              file_arg = std::to_string(first_file);
  char* argv[] = {const_cast<char*>(VELLORA_RECORD_WRITER), dir_arg.data(), seq_arg.data(),
                  file_arg.data(), nullptr};
  Child child;
  std::vector<char*> envp;
  for (const std::string& entry : env)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  int rc = posix_spawn(&child.pid, VELLORA_RECORD_WRITER, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  write_end.close();  // the child's copy alone holds it now, so its end is seen
  if (rc != 0) return {};
  child.out = std::move(read_end);
  return child;
}

// Reads what is available (or waits up to `timeout_ms`); false at end of file.
bool read_some(int fd, std::string& buffer, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return true;
  char chunk[4096];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

struct Model {
  std::map<std::string, std::optional<std::string>> committed;  // absent until first written
  std::map<std::string, std::string> pending;                   // a change begun and not answered
  std::vector<std::string> failures;                            // errors the child reported
};

void take_lines(Model& model, std::string& buffer) {
  std::size_t end;
  while ((end = buffer.find('\n')) != std::string::npos) {
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    std::size_t space = line.find(' ', 2);
    if (line.size() < 3 || space == std::string::npos) continue;
    std::string kind = line.substr(0, 1), file = line.substr(2, space - 2),
                change = line.substr(space + 1);
    if (kind == "B") {
      model.pending[file] = change;
    } else if (kind == "E") {
      model.committed[file] = apply_change(file, model.committed[file], change);
      model.pending.erase(file);
    } else {
      model.failures.push_back(line);
    }
  }
}

TEST(CrashSafetyStress, EveryKillLeavesEachFileWholeInItsOldOrNewState) {
  fs::path root = make_temp_dir("vellora-crash");
  ASSERT_FALSE(root.empty());
  const fs::path dir = root / "data", config = root / "config";
  fs::create_directories(dir);
  const std::vector<std::string> env = writer_environment(config);
  // This process opens the keys the writers sealed, with the same master-key file.
  platform::KeyProtectorOptions keys;
  keys.fallback_dir = config / platform::kAppIdentifier;
  keys.use_secret_service = false;
  platform::set_user_key_protector(platform::make_key_protector(keys));
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 12000);
  Model model;
  int kills = 0, cut_short = 0;
  const auto deadline = Clock::now() + kTimeBudget;
  while (kills < kMaxKills && Clock::now() < deadline) {
    Child child =
        spawn_writer(dir, env, static_cast<unsigned long>(kills) * 100000ul + 1, kills % 4);
    ASSERT_GT(child.pid, 0) << "cannot start " << VELLORA_RECORD_WRITER;
    // Kill only once the child is writing, at a random moment after that.
    std::string buffer;
    bool open = true;
    while (open && buffer.find('B') == std::string::npos && Clock::now() < deadline)
      open = read_some(child.out.get(), buffer, 100);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    while (read_some(child.out.get(), buffer, 1000)) {
    }
    child.out.close();
    ++kills;
    take_lines(model, buffer);
    ASSERT_TRUE(model.failures.empty()) << "the writer reported: " << model.failures.front();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << status;

    CoreUnderTest reader(dir);
    for (const std::string file : kFiles) {
      SCOPED_TRACE(file + ".json after kill " + std::to_string(kills));
      std::optional<std::string> now = file_state(dir, file);
      const std::optional<std::string> before = model.committed[file];
      auto pending = model.pending.find(file);
      if (pending == model.pending.end()) {
        ASSERT_EQ(now, before) << "a finished write is not in the file";
      } else {
        std::optional<std::string> after = apply_change(file, before, pending->second);
        ASSERT_TRUE(now.has_value() || !before.has_value())
            << "the file was torn or lost by the kill";
        ASSERT_TRUE(now == before || now == after)
            << "the file holds neither the old nor the new state";
        if (now == before) ++cut_short;
        model.committed[file] = now;  // the next child starts from what is on disk
        model.pending.erase(pending);
      }
      // The core must read the file as the same record: one it found
      // unreadable would read as the defaults, or be seeded anew.
      if (now) {
        ASSERT_EQ(core_state(reader, file), now) << "the core does not read the file as written";
      }
    }
  }
  EXPECT_GE(kills, 100) << "too few kills in the time budget";
  EXPECT_GT(cut_short, 0) << "no kill landed inside a write";
  std::cout << "[ stress   ] " << kills << " kills, " << cut_short << " inside a write\n";
  platform::set_user_key_protector(nullptr);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// The master-key file is created and then written; a process killed between
// the two leaves it empty. No key can have been sealed under it, so the next
// save must not be refused for ever because the file exists.
TEST(CrashSafetyStress, AMasterKeyFileLeftEmptyByAKillDoesNotBlockSavingKeys) {
  fs::path root = make_temp_dir("vellora-master");
  ASSERT_FALSE(root.empty());
  fs::path config = root / "config", data = root / "data";
  fs::create_directories(config);
  fs::create_directories(data);
  std::ofstream(config / "master-key").flush();  // what the kill left behind
  platform::KeyProtectorOptions options;
  options.fallback_dir = config;
  options.use_secret_service = false;
  platform::set_user_key_protector(platform::make_key_protector(options));

  CoreUnderTest core(data);
  Reply saved = core.call(
      "save_settings",
      R"({"settings":{"providers":{"openai":{"enabled":true,"api_key":"sk-dopo-il-crash"}}}})");
  EXPECT_TRUE(saved.ok) << saved.payload;
  Reply loaded = core.call("load_settings");
  simdjson::dom::parser parser;
  std::string_view key;
  EXPECT_EQ(
      parser.parse(loaded.payload).at_pointer("/providers/openai/api_key").get_string().get(key),
      simdjson::SUCCESS)
      << loaded.payload;
  EXPECT_EQ(key, "sk-dopo-il-crash") << loaded.payload;
  auto stored = read_bytes(data / "settings.json");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->find("sk-dopo-il-crash"), std::string::npos) << "the key was stored in clear";

  platform::set_user_key_protector(nullptr);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// A small tmpfs of our own that the test fills up; skipped where mounting is
// not allowed.
class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_point_ = make_temp_dir("vellora-full");
    ASSERT_FALSE(mount_point_.empty());
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      std::string why = std::strerror(errno);
      fs::remove(mount_point_);
      mount_point_.clear();
      GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here (" << why
                   << "); the full-disk case needs root";
    }
    mounted_ = true;
    dir_ = mount_point_ / "data";
    fs::create_directory(dir_);
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    if (!mount_point_.empty()) {
      std::error_code ignored;
      fs::remove_all(mount_point_, ignored);
    }
  }

  // Writes a filler file until the file system has no block left.
  void fill_disk() {
    std::FILE* f = std::fopen((mount_point_ / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fwrite("x", 1, 1, f);
    std::fclose(f);
  }

  fs::path mount_point_, dir_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, AFailedWriteReportsItAndKeepsTheOldFile) {
  struct Row {
    const char* name;
    std::string file;
    std::string command;
    std::string seed_args, args;
  };
  const std::string big(6000, 'z');
  const Row rows[] = {
      {"history", "history.json", "save_history_entry",
       R"({"category":"a","provider":"manuale","model":"","inputText":"x","sentText":"x","outputMarkdown":"y","title":"t"})",
       R"({"category":"a","provider":"manuale","model":"","inputText":"x","sentText":"x","outputMarkdown":")" +
           big + R"(","title":"t2"})"},
      {"settings", "settings.json", "save_settings", R"({"settings":{"last_category":"uno"}})",
       R"({"settings":{"last_category":"due","copy_context_text":")" + big + R"("}})"},
      {"phrases", "phrases.json", "save_phrases", R"({"phrases":[{"id":"a","text":"uno"}]})",
       R"({"phrases":[{"id":"a","text":")" + big + R"("}]})"},
      {"categories", "categories.json", "save_categories",
       R"({"categories":[{"id":"a","label":"Uno","prompt":"p"}]})",
       R"({"categories":[{"id":"a","label":"Due","prompt":")" + big + R"("}]})"},
  };
  CoreUnderTest core(dir_);
  std::map<std::string, std::string> before;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reply seeded = core.call(row.command, row.seed_args);
    ASSERT_TRUE(seeded.ok) << seeded.payload;
    auto bytes = read_bytes(dir_ / row.file);
    ASSERT_TRUE(bytes.has_value());
    before[row.file] = *bytes;
  }
  fill_disk();
  const std::string system_text =
      std::string(std::strerror(ENOSPC)) + " (os error " + std::to_string(ENOSPC) + ")";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reply reply = core.call(row.command, row.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, "Scrittura di " + row.file + " non riuscita: " + system_text);
    EXPECT_EQ(read_bytes(dir_ / row.file), before[row.file]) << "the old file was touched";
  }
  // With room again the next write succeeds and replaces the leftover temporary file.
  fs::remove(mount_point_ / "filler");
  Reply again = core.call(rows[0].command, rows[0].seed_args);
  EXPECT_TRUE(again.ok) << again.payload;
}

}  // namespace
}  // namespace vellora::stress
