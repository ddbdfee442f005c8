// A child of the two-process test: one start of the application over a data
// folder that another start uses too. For each line "<round>" on its standard
// input it makes the page's calls of a start and of a finished run (the app
// information, the built-in categories and phrases, a history entry titled
// "<name>-<round>", the settings with that as the last category) and answers
// "ok <round>", or "fail <round> <command>: <reply>" at the first failure.
//
// Usage: stress_record_saver <data dir> <name>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "command_client.h"

namespace vellora::stress {
namespace {

int run(const std::filesystem::path& dir, const std::string& name) {
  CoreUnderTest core(dir);
  std::string round;
  while (std::getline(std::cin, round)) {
    const std::string tag = name + "-" + round;
    const std::pair<const char*, std::string> calls[] = {
        {"get_app_info", "{}"},
        {"load_categories", "{}"},
        {"load_phrases", "{}"},
        {"save_history_entry",
         R"({"category":"Note","provider":"custom","model":"m","inputText":"testo )" + tag +
             R"(","sentText":"testo","outputMarkdown":"# Fatto","title":")" + tag + "\"}"},
        {"save_settings", R"({"settings":{"last_category":")" + tag + "\"}}"},
    };
    std::string answer = "ok " + round;
    for (const auto& [command, args] : calls) {
      const Reply reply = core.call(command, args);
      if (!reply.ok) {
        answer = "fail " + round + " " + command + ": " + reply.payload;
        break;
      }
    }
    std::cout << answer << std::endl;
  }
  return 0;
}

}  // namespace
}  // namespace vellora::stress

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data dir> <name>\n", argv[0]);
    return 1;
  }
  return vellora::stress::run(argv[1], argv[2]);
}
