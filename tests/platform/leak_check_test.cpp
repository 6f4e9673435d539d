// The leak check, run on a probe program that loses blocks in the ways a runtime does and
// keeps others reachable in the ways it does.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Run {
  std::string output;  // standard output, then standard error
  int status = -1;     // the probe's exit status
};

Run run_probe(const char* environment, const char* argument = "") {
  std::string command =
      std::string("env ") + environment + " timeout 120 " ZRK_TEST_BINARY_DIR "/leak_probe " + argument + " 2>&1";
  Run run;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int status = pclose(pipe);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  return run;
}

TEST(LeakCheck, FindsTheBlocksNothingReachesAndNamesWhereTheyWereMade) {
  for (const char* mode : {"ZRK_LEAK_CHECK=1", "ZRK_LEAK_CHECK=full"}) {
    SCOPED_TRACE(mode);
    const std::string output = run_probe(mode).output;
    EXPECT_NE(output.find("ZRK leak check: 204 byte(s) in 5 block(s) lost\n"), std::string::npos) << output;
    struct Row {
      const char* line;
      const char* function;
    };
    const Row rows[] = {
        {"Direct leak of 24 byte(s) in 1 block(s) allocated from:\n", "lose_directly()"},
        {"Direct leak of 12 byte(s) in 1 block(s) allocated from:\n", "lose_with_inner()"},
        {"Indirect leak of 40 byte(s) in 1 block(s) allocated from:\n", "lose_with_inner()"},
        {"Direct leak of 56 byte(s) in 1 block(s) allocated from:\n", "lose_through_freed_holder()"},
        {"Direct leak of 72 byte(s) in 1 block(s) allocated from:\n", "lose_through_moved_holder()"},
    };
    for (const Row& row : rows) {
      const size_t at = output.find(row.line);
      ASSERT_NE(at, std::string::npos) << row.line << output;
      const size_t next = output.find('\n', at + std::string(row.line).size());
      EXPECT_NE(output.substr(at, next - at).find(row.function), std::string::npos) << row.line << output;
    }
    // The whole stack names the caller's caller too.
    if (std::string(mode) == "ZRK_LEAK_CHECK=full") EXPECT_NE(output.find("    main\n"), std::string::npos) << output;
    EXPECT_EQ(output.substr(output.size() - 2), "5\n") << output;
  }
}

// Pages another thread unmaps after the check listed them are passed over, not read: the
// probe's twenty checks all end and the first finds its five lost blocks. (Later checks in
// one process may find fewer: the earlier reports' own freed tables still hold addresses.)
TEST(LeakCheck, ReadsNoPageAnotherThreadUnmappedMeanwhile) {
  const auto probe = run_probe("ZRK_LEAK_CHECK=1", "unmapping");
  EXPECT_EQ(probe.status, 0) << probe.output;
  size_t counts = 0;
  for (size_t at = 0; at < probe.output.size();) {
    const size_t end = probe.output.find('\n', at);
    const std::string line = probe.output.substr(at, end - at);
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      if (counts == 0) {
        EXPECT_EQ(line, "5") << probe.output;
      }
      ++counts;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(counts, 20u) << probe.output;
}

TEST(LeakCheck, IsOffWithoutItsSwitch) {
  for (const char* mode : {"-u ZRK_LEAK_CHECK", "ZRK_LEAK_CHECK=0"}) {
    EXPECT_EQ(run_probe(mode).output, "0\n") << mode;
  }
}

}  // namespace
