// The leak check, run on a probe program that loses blocks in the ways a runtime does and
// keeps others reachable in the ways it does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct Run {
  std::string output;  // standard output, then standard error
};

Run run_probe(const char* environment) {
  std::string command = std::string("env ") + environment + " timeout 60 " ZRK_TEST_BINARY_DIR "/leak_probe 2>&1";
  Run run;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    pclose(pipe);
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

TEST(LeakCheck, IsOffWithoutItsSwitch) {
  for (const char* mode : {"-u ZRK_LEAK_CHECK", "ZRK_LEAK_CHECK=0"}) {
    EXPECT_EQ(run_probe(mode).output, "0\n") << mode;
  }
}

}  // namespace
