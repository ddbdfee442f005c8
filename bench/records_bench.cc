// save_history_entry and load_history over histories of 100, 1,000 and 5,000
// entries (4 KB input and sent text, 8 KB output each), each printed beside its
// floor: the same bytes moved with plain read, write, fsync and rename.
//
//   records_bench [folder]   (default /var/tmp; pick a disk, not a tmpfs)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "lib/history.h"
#include "lib/json_writer.h"
#include "lib/records_store.h"
#include "platform/key_protector.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs each spawned task at once on the calling thread, so any work a command hands to spawn
// finishes before spawn returns and falls inside the timed span.
class InlineTasks final : public vellora::TaskRunner {
 public:
  void spawn(std::function<void()> task) override { task(); }
};

// Builds `bytes` bytes of word text with quotes, accented letters, headings and line breaks, the
// same for a given seed, so that JSON escaping and UTF-8 handling see realistic input.
std::string prose(std::size_t bytes, unsigned seed) {
  static const char* words[] = {"il",
                                "testo",
                                "della",
                                "riunione",
                                "è",
                                "stato",
                                "rivisto",
                                "più",
                                "volte",
                                "perché",
                                "contiene",
                                "requisiti",
                                "\"importanti\"",
                                "e",
                                "note",
                                "sull'architettura",
                                "del",
                                "servizio",
                                "## Sezione",
                                "-"};
  std::string out;
  out.reserve(bytes + 32);
  std::size_t line = 0;
  while (out.size() < bytes) {
    // A linear congruential step on the seed; the bits above the lowest 16 pick one of the 20
    // words.
    seed = seed * 1103515245u + 12345u;
    const char* w = words[(seed >> 16) % 20];
    out += w;
    // The length counts bytes, so "è" adds 2 plus its separator. Once the line passes 72, a
    // newline follows the word instead of a blank.
    line += std::char_traits<char>::length(w) + 1;
    if (line > 72) {
      out += '\n';
      line = 0;
    } else {
      out += ' ';
    }
  }
  out.resize(bytes);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
    out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The buffer is sized by fstat and filled in a loop, because read may return fewer bytes than
// asked. It stops early at end of file or on an error.
std::string read_all(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st {};
  ::fstat(fd, &st);
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return out;
}

// The least any replace-by-rename store must do for one change.
void floor_write(const std::filesystem::path& dir, const std::string& bytes) {
  // One change costs this much: the whole file is written under a temporary name, synced, renamed
  // over floor.json, and then the directory is synced.
  const auto tmp = dir / "floor.json.tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(tmp.c_str(), (dir / "floor.json").c_str());
  // Syncing the directory makes the rename itself last. Without it, the floor would leave out the
  // metadata flush that a crash-safe store pays.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(dfd);
  ::close(dfd);
}

// Sorts a copy and takes element size/2: index 3 of 7 rounds, index 1 of 3. The vector must not be
// empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path base = argc > 1 ? argv[1] : "/var/tmp";
  // mkdtemp replaces the six X's in place and creates the directory, so each run starts in a fresh
  // folder under base.
  std::string tmpl = (base / "vellora-records-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = tmpl;
  // The key protector is installed before any command runs, with the secret service off and its
  // fallback folder inside the bench folder.
  vellora::platform::KeyProtectorOptions keys;
  keys.fallback_dir = dir / "config";
  keys.use_secret_service = false;
  vellora::platform::set_user_key_protector(vellora::platform::make_key_protector(keys));

  vellora::ManagedState state;
  state.manage(std::make_shared<vellora::AppShared>(dir));
  InlineTasks tasks;
  vellora::CommandEnv env{state, tasks};
  // Dispatches one command and returns its reply's payload size. A missing or failed reply is only
  // reported on stderr; the bench carries on.
  auto run = [&](const std::string& name, const std::string& args) {
    std::optional<bool> ok;
    std::size_t reply_size = 0;
    vellora::CommandCall call{name, args, vellora::ReplySink([&](bool good, std::string payload) {
                                ok = good;
                                reply_size = payload.size();
                              }),
                              nullptr};
    (void)vellora::dispatch_command(call, env);
    if (!ok || !*ok) std::fprintf(stderr, "%s failed\n", name.c_str());
    return reply_size;
  };

  // The same 4 KB text serves as inputText and sentText and the output is 8 KB, matching the
  // preloaded entries, so each saved entry is their size.
  const std::string input = prose(4096, 1);
  const std::string output = prose(8192, 2);
  std::string args =
      "{\"category\":\"Note di riunione\",\"provider\":\"openai\",\"model\":\"gpt-4o\",";
  auto add = [&](const char* key, const std::string& value, bool last) {
    std::string quoted;
    // Escaping matters here: prose contains double quotes and newlines.
    vellora::append_json_string(quoted, value);
    args += std::string("\"") + key + "\":" + quoted + (last ? "}" : ",");
  };
  add("inputText", input, false);
  add("sentText", input, false);
  add("outputMarkdown", output, false);
  add("title", "Verbale della riunione di progetto", true);

  std::printf("folder %s\n", dir.c_str());
  std::printf("%8s %10s  %-20s %10s %10s %7s\n", "entries", "file MB", "operation", "ms",
              "floor ms", "ratio");
  for (std::size_t entries : {std::size_t{100}, std::size_t{1000}, std::size_t{5000}}) {
    std::vector<vellora::HistoryEntry> list(entries);
    // Ids differ only in their last group: for i = 7 it ends 100000000007, always twelve digits at
    // these sizes.
    for (std::size_t i = 0; i < entries; ++i)
      list[i] = {"00000000-0000-4000-8000-" + std::to_string(100000000000 + i),
                 "2026-03-05T09:07:02.120+00:00",
                 "Note di riunione",
                 "openai",
                 "gpt-4o",
                 input,
                 input,
                 output,
                 "Verbale"};
    // The preload goes straight to the list file, outside the timed rounds. The vector is then
    // cleared so its memory is not held while timing.
    if (!vellora::write_list_file(vellora::kHistoryList, dir, list)) return 1;
    list.clear();
    // Each entry holds at least 16,384 bytes of text, so 5,000 entries make a file of over 80 MB;
    // each round moves it whole, hence 3 rounds instead of 7.
    const int rounds = entries >= 5000 ? 3 : 7;

    std::vector<double> save, save_floor, load, load_floor;
    for (int r = 0; r < rounds; ++r) {
      auto t = Clock::now();
      run("save_history_entry", args);
      save.push_back(ms_since(t));  // the list grows by one entry per round: negligible
    }
    // Measured after the saves, so the floor copies the bytes the last save left.
    const double mb = static_cast<double>(std::filesystem::file_size(dir / "history.json")) / 1e6;
    for (int r = 0; r < rounds; ++r) {
      auto t = Clock::now();
      std::string bytes = read_all(dir / "history.json");
      floor_write(dir, bytes);
      save_floor.push_back(ms_since(t));
    }
    // Each round times a load and then a plain read of the same file, so both see a similar page
    // cache.
    for (int r = 0; r < rounds; ++r) {
      auto t = Clock::now();
      run("load_history", "{}");
      load.push_back(ms_since(t));
      t = Clock::now();
      std::string bytes = read_all(dir / "history.json");
      load_floor.push_back(ms_since(t));
    }
    // Each ratio is the operation's median over its floor's median; 1.00 would mean no cost beyond
    // moving the bytes.
    const double s = median(save), sf = median(save_floor), l = median(load),
                 lf = median(load_floor);
    std::printf("%8zu %10.1f  %-20s %10.2f %10.2f %7.2f\n", entries, mb, "save_history_entry", s,
                sf, s / sf);
    std::printf("%8zu %10.1f  %-20s %10.2f %10.2f %7.2f\n", entries, mb, "load_history", l, lf,
                l / lf);
    (void)vellora::write_list_file(vellora::kHistoryList, dir, {});
  }
  // Removes the temporary folder and everything written in it, floor.json included.
  std::filesystem::remove_all(dir);
  return 0;
}
