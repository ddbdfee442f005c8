// A data directory of its own per test, AppShared registered over it, the
// user's key protector kept in a private folder, and a synchronous way to
// call a command through the dispatcher.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "platform/key_protector.h"
#include "unit/file_bytes.h"

namespace vellora::testing {

// What a command replied; ok false with an empty payload is also what call returns when the reply
// sink was never invoked.
struct Answer {
  bool ok = false;
  std::string payload;
};

// Runs each spawned task at once on the calling thread, so work a command hands to the runner is
// finished before dispatch_command returns, which call relies on to find its answer set.
class InlineTasks final : public TaskRunner {
 public:
  void spawn(std::function<void()> task) override { task(); }
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, hence a writable array rather than a string literal;
    // each test gets a fresh directory.
    char tmpl[] = "/tmp/vellora-store-XXXXXX";
    root_ = mkdtemp(tmpl);
    data_dir_ = root_ / "com.quintfold.vellora";
    std::filesystem::create_directories(data_dir_);
    platform::KeyProtectorOptions options;
    options.app_id = "com.quintfold.vellora.test";
    options.fallback_dir = root_ / "config";
    // With the secret service off, the protector is given only fallback_dir under root_, which
    // TearDown deletes with everything else.
    options.use_secret_service = false;
    protector_ = platform::make_key_protector(options);
    // Registered globally before AppShared is built and cleared in TearDown before the directory
    // is removed.
    platform::set_user_key_protector(protector_);
    state_.manage(std::make_shared<AppShared>(data_dir_));
  }
  void TearDown() override {
    platform::set_user_key_protector(nullptr);
    std::filesystem::remove_all(root_);
  }

  // The sink captures answer by reference, which is safe here only because InlineTasks makes the
  // reply arrive before dispatch_command returns; both expectations name the command when they
  // fail.
  Answer call(const std::string& name, const std::string& args = "{}") {
    std::optional<Answer> answer;
    CommandCall c{name, args, ReplySink([&](bool ok, std::string p) {
                    answer = Answer{ok, std::move(p)};
                  }),
                  nullptr};
    CommandEnv env{state_, tasks_};
    EXPECT_TRUE(dispatch_command(c, env)) << name;
    EXPECT_TRUE(answer.has_value()) << name;
    // A missing reply gives ok false and an empty payload instead of throwing from value().
    return answer.value_or(Answer{});
  }

  std::filesystem::path file(std::string_view name) const { return data_dir_ / name; }

  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  std::shared_ptr<platform::KeyProtector> protector_;
  ManagedState state_;
  InlineTasks tasks_;
};

}  // namespace vellora::testing
