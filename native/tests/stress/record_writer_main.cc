// The child of the crash-safety test: saves the four records through the core
// in an endless loop until it is killed. Before each write it reports
// "B <file> <change>" on its standard output and after the reply "E <file>
// <change>", so the parent knows which states each file may hold.
//
// Usage: stress_record_writer <data dir> <first sequence number> <first file>
#include <simdjson.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_client.h"

namespace vellora::stress {
namespace {

// Keeps each rewrite short enough for many kills.
constexpr int kHistoryCap = 24;
// Saved with the settings: must be stored protected and read back in plain text.
constexpr const char* kCrashKey = "sk-crash-segreta-7d2e";

void report(const std::string& line) {
  std::string out = line + "\n";
  // One write per line: a pipe keeps short writes whole, and what is in the
  // pipe survives the kill.
  if (::write(STDOUT_FILENO, out.data(), out.size()) < 0) std::_Exit(3);
}

std::string padding(std::size_t size, unsigned long seq) {
  std::string out;
  while (out.size() < size)
    out += "riga " + std::to_string(seq) + " àèé \"citata\"\n";
  return out;
}

std::size_t history_size(const std::string& json) {
  simdjson::dom::parser parser;
  simdjson::dom::array list;
  if (parser.parse(json).get_array().get(list)) return 0;
  return list.size();
}

int run(const std::filesystem::path& dir, unsigned long seq, int next_file) {
  CoreUnderTest core(dir);
  Reply loaded = core.call("load_history");
  if (!loaded.ok) {
    report("F history " + loaded.payload);
    return 2;
  }
  std::size_t entries = history_size(loaded.payload);
  for (;; ++seq, ++next_file) {
    std::string file, change, name, args;
    const std::string tag = std::to_string(seq);
    switch (next_file % 4) {
      case 0:
        file = "history";
        if (entries >= kHistoryCap) {
          change = "clear";
          name = "clear_history";
          args = "{}";
        } else {
          change = "add t" + tag;
          name = "save_history_entry";
          args = "{\"category\":\"Note\",\"provider\":\"custom\",\"model\":\"m\",\"inputText\":" +
                 json_quote(padding(2000, seq)) +
                 ",\"sentText\":" + json_quote(padding(2000, seq)) +
                 ",\"outputMarkdown\":" + json_quote(padding(6000, seq)) + ",\"title\":\"t" + tag +
                 "\"}";
        }
        break;
      case 1:
        file = "settings";
        change = "c" + tag;
        name = "save_settings";
        args = "{\"settings\":{\"providers\":{\"custom\":{\"enabled\":true,\"api_key\":\"" +
               std::string(kCrashKey) +
               "\",\"model\":"
               "\"m\","
               "\"base_url\":\"http://"
               "127.0.0.1:9\",\"api_version\":\"\"}},\"active_provider\":\"custom\","
               "\"timeout_secs\":120,\"strict_markdown\":true,\"copy_context_enabled\":true,"
               "\"copy_context_text\":" +
               json_quote(padding(12000, seq)) + ",\"last_category\":\"c" + tag +
               "\",\"imported_legacy\":false}}";
        break;
      case 2:
        file = "phrases";
        change = "p" + tag;
        name = "save_phrases";
        args = "{\"phrases\":[{\"id\":\"a\",\"text\":\"p" + tag +
               "\",\"enabled\":true,\"position\":\"head\"},{\"id\":\"b\",\"text\":" +
               json_quote(padding(12000, seq)) + ",\"enabled\":false,\"position\":\"tail\"}]}";
        break;
      default:
        file = "categories";
        change = "k" + tag;
        name = "save_categories";
        args = "{\"categories\":[{\"id\":\"uno\",\"label\":\"k" + tag +
               "\",\"prompt\":" + json_quote(padding(12000, seq)) +
               "},{\"id\":\"due\",\"label\":\"Due\",\"prompt\":\"P\"}]}";
        break;
    }
    report("B " + file + " " + change);
    Reply reply = core.call(name, args);
    if (!reply.ok) {
      report("F " + file + " " + reply.payload);
      return 2;
    }
    if (file == "history") entries = change == "clear" ? 0 : entries + 1;
    report("E " + file + " " + change);
  }
}

}  // namespace
}  // namespace vellora::stress

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <data dir> <first sequence> <first file>\n", argv[0]);
    return 1;
  }
  return vellora::stress::run(argv[1], std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]));
}
