// Long-running shapes of scripts keep to the memory their first passes took: the bytes in
// use after N passes of a shape and after 10N passes are the same. Programs run through the
// driver with the whole vocabulary and a probe built-in that reads the allocator's count
// of bytes in use (glibc's, with its per-thread cache off, or the sanitizer's); no timing
// is involved.
#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRK_GROWTH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZRK_GROWTH_ASAN 1
#endif
#ifdef ZRK_GROWTH_ASAN
// The sanitizer runtime's count (its header is not installed everywhere).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tests/compiler/program_folder_fixture.h"
#include "vm/builtin_registry.h"

namespace {

std::vector<size_t> probes;

size_t bytes_in_use() {
#ifdef ZRK_GROWTH_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// PROBE(): records the bytes in use at this point of the script.
void probe_builtin() { probes.push_back(bytes_in_use()); }

class GrowthTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    probes.clear();
    builtin_register_arity("PROBE", probe_builtin, 0, 0);
  }

  // Runs the source as a new program from a file of the test's folder.
  void run_program(const std::string& source) {
    compile_and_run_file(write_source("growth.zrk", source).string().c_str(), nullptr, 0, kRunNewProgram);
  }
};

// A shape: procedures of its own and the body of one pass (the pass number is i%). The
// program runs rounds of N passes and probes after the first and after the tenth; every
// text a pass makes has the same length in every pass, so equal counts mean no growth.
struct Shape {
  const char* name;
  const char* procedures;
  const char* setup;
  const char* pass;
  int passes;  // N
};

std::string program_of(const Shape& shape) {
  std::string source = shape.procedures;
  source += "\nproc main\n";
  source += shape.setup;
  source += "\n  for (round%, 1, 10)\n    for (i%, 1, " + std::to_string(shape.passes) + ")\n      ";
  source += shape.pass;
  source += "\n    end;\n    if (round% == 1) probe(); end;\n    if (round% == 10) probe(); end;\n  end;\n";
  source += "  showmessage(\"done \", check%);\nend;\n";
  return source;
}

TEST_F(GrowthTest, LongRunningShapesKeepToTheMemoryOfTheirFirstPasses) {
  const Shape shapes[] = {
      // A join reads a '%' name that the call to its right replaces.
      {"join over a store in the call",
       "func advance(i%)\n  status% = \"state-\" % (i% mod 10);\n  return(\"+\");\nend;\n",
       "  status% = \"start\";", "x% = status% % advance(i%); check% = length(x%);", 200},
      // The same read waiting in a built-in's arguments and twice in one join.
      {"arguments and a longer join",
       "func advance(i%)\n  status% = \"state-\" % (i% mod 10);\n  return(\"+\");\nend;\n",
       "  status% = \"start\";",
       "x% = status% % advance(i%) % status% % advance(i% + 1); check% = pos(status%, advance(i%));", 200},
      // A '$' global read by the join, replaced by a function.
      {"a global replaced by a function",
       "func renew(i%)\n  gl$ = \"fresh\" % (i% mod 10);\n  return(1);\nend;\n",
       "  gl$ = \"g\" % 1;\n  global(gl$);", "y$ = gl$ % renew(i%); check% = length(y$);", 200},
      // Another program started by eval stores into the joined name.
      {"eval as a new program",
       "", "  g% = \"old\" % 1;",
       "x% = g% % eval(\"g% = \\\"new\\\" % 1;\", 0, 1); check% = length(x%);", 10},
      {"eval in the caller's scope",
       "", "  g% = \"old\" % 1;",
       "x% = g% % eval(\"g% = \\\"new\\\" % 1;\", -1, 1); check% = length(x%);", 10},
      // A game loop: a WHILE storing texts and joining them, with a function for the score.
      {"game loop",
       "func score_text(n%)\n  score% = \"score \" % (n% mod 7);\n  return(score%);\nend;\n",
       "  score% = \"\";\n  lives% = \"3\";",
       "n% = 0;\n      while (n% < 3)\n        line% = score% % \" lives \" % lives% % score_text(n%);\n"
       "        title% = line% % \"!\";\n        n%++;\n      end;\n      check% = length(title%);",
       100},
      // A window procedure: called through call() as native code would call it, storing
      // texts in shared names and returning a joined one.
      {"window procedure through call()",
       "forcelink func window_procedure(message%)\n  status% = \"message \" % (message% mod 10);\n"
       "  caption% = caption% % \"\";\n  return(length(status% % caption%));\nend;\n",
       "  status% = \"\";\n  caption% = \"caption\";",
       "check% = call(0, \"window_procedure\", i%) + length(status% % call(0, \"window_procedure\", i% + 1));",
       200},
      // A search that returns from inside FOREACH, then a removal from the list.
      {"search returning from FOREACH",
       "func look_up(items$, wanted%)\n  foreach (e%, items$)\n    if (e% == wanted%) return(1); end;\n  end;\n"
       "  return(0);\nend;\n",
       "  list(items$);\n  add(items$, 1, 2, 3, 4, 5);",
       "check% = look_up(items$, 2) + look_up(items$, 9);\n      add(items$, 6);\n      goto(items$, 6);\n"
       "      del(items$);",
       200},
      // BREAK out of FOREACH inside a loop, and a nested FOREACH left by RETURN.
      {"break and nested return",
       "func first_pair(items$)\n  foreach (a%, items$)\n    foreach (b%, items$)\n"
       "      if (a% + b% == 5) return(a% * 10 + b%); end;\n    end;\n  end;\n  return(0);\nend;\n",
       "  list(items$);\n  add(items$, 1, 2, 3, 4);",
       "foreach (e%, items$)\n        if (e% == 2) break; end;\n      end;\n      check% = first_pair(items$);",
       200},
      // A TRY left by a fault inside FOREACH, in the loop and in a called function.
      {"TRY left by a fault in FOREACH",
       "func faulting(items$)\n  foreach (e%, items$)\n    if (e% == 2) v% = peek(16, -4); end;\n  end;\n"
       "  return(0);\nend;\n",
       "  list(items$);\n  add(items$, 1, 2, 3);",
       "try\n        foreach (e%, items$)\n          if (e% == 2) v% = peek(16, -4); end;\n        end;\n"
       "      except\n        check% = 1;\n      end;\n      try\n        v% = faulting(items$);\n"
       "      except\n        check% = 2;\n      end;",
       50},
      // A list variable given an array, a structure or a structure array: the text its
      // element held goes first.
      {"dim onto a list variable", "", "  t$ = \"0123456789012345678901234567890123456789\";",
       "list(l%); add(l%, t$); dim(l%, 2);", 100},
      {"redim onto a list variable", "", "  t$ = \"0123456789012345678901234567890123456789\";",
       "list(l%); add(l%, t$); redim(l%, 3);", 100},
      {"sdim onto a list variable", "", "  t$ = \"0123456789012345678901234567890123456789\";",
       "list(l%); add(l%, t$); sdim(l%, -4, 2);", 100},
      {"struct onto a list variable", "", "  t$ = \"0123456789012345678901234567890123456789\";",
       "list(l%); add(l%, t$); struct(l%, \"x\", \"y\");", 100},
      {"a structure array onto a list variable", "",
       "  t$ = \"0123456789012345678901234567890123456789\";\n  struct(s%, \"x\", \"y\");",
       "list(l%); add(l%, t$); l% = s%; tdim(l%, 2);", 100},
      {"strtoarray into a list variable", "", "  t$ = \"0123456789012345678901234567890123456789\";",
       "list(l%); add(l%, t$); check% = strtoarray(\"1,2\", \",\", l%);", 100},
      {"listtoarray into a list variable", "",
       "  t$ = \"0123456789012345678901234567890123456789\";\n  list(w%);\n  add(w%, \"a\", \"b\");",
       "list(l%); add(l%, t$); check% = listtoarray(w%, l%);", 100},
      // A program run in a fresh scope of its caller's, ended at once.
      {"eval in a fresh scope", "", "", "check% = eval(\"x$ = \\\"abc\\\"; y$ = 1;\", -3, 1);", 5},
      // Objects freed in every way: their records go back and are taken again.
      {"newobject and freeobject",
       "#class Keeper\n  public(v$, w$);\n#endclass\n", "",
       "newobject(q$, \"Keeper\", 0); q.v$ = \"value\"; freeobject(q$);", 100},
      // A variable named again lets go of its own copy of the class name each time (an
      // object made again on it leaves the old one alive until freeobject: not here).
      {"a name bound again and again on one variable",
       "#class Keeper\n  public(v$, w$);\n#endclass\n", "  newobject(p$, \"Keeper\", 0);",
       "newobject(q$, \"Keeper\", p$); q.v$ = \"value\";", 100},
      {"an object made again on one variable, the old one freed first",
       "#class Keeper\n  public(v$, w$);\n#endclass\n", "  newobject(q$, \"Keeper\", 0);",
       "freeobject(q$); newobject(q$, \"Keeper\", 0); q.v$ = \"value\";", 100},
      {"a local object at its function's end",
       "#class Keeper\n  public(v$, w$);\n  public func size()\n    return(length(v$));\n  end;\n#endclass\n"
       "func make_one(i%)\n  #object Keeper k;\n  k.v$ = \"value\";\n  return(k$.size());\nend;\n",
       "", "check% = make_one(i%);", 100},
      {"the old value of an object copy",
       "#class Keeper\n  public(v$, w$);\n#endclass\n",
       "  newobject(a$, \"Keeper\", 0);\n  a.v$ = \"value\";", "b$ = a$; check% = length(b.v$);", 100},
  };
  for (const Shape& shape : shapes) {
    probes.clear();
    probes.reserve(64);
    boxes.clear();
    run_program(program_of(shape));
    ASSERT_EQ(probes.size(), 2u) << shape.name << "\n" << program_of(shape);
    EXPECT_EQ(probes[1], probes[0]) << shape.name << ": " << static_cast<long>(probes[1] - probes[0])
                                    << " more bytes after ten times the passes";
    EXPECT_EQ(boxes.size(), 1u) << shape.name;
  }
}

// One long loop of each kind over a body: the bytes in use at pass N and at pass 10N, at
// the same place of the pass, are the same. A loop releases what each pass made when the
// pass ends, not when the loop does.
struct LoopKind {
  const char* name;
  const char* open;   // with i% the pass number from 1, 10N passes
  const char* close;  // the probes come just before it
};

std::string long_loop_program(const LoopKind& loop, const char* procedures, const char* body, int passes) {
  const std::string last = std::to_string(passes * 10);
  std::string source = procedures;
  source += "\nproc main\n  t$ = \"abc\";\n  list(items$);\n  for (k%, 1, " + last + ") add(items$, k%); end;\n";
  std::string open = loop.open;
  for (size_t at; (at = open.find("LAST")) != std::string::npos;) open.replace(at, 4, last);
  source += open + "\n" + body + "\n";
  source += "    if (i% == " + std::to_string(passes) + " or i% == " + last + ") probe(); end;\n";
  std::string close = loop.close;
  for (size_t at; (at = close.find("LAST")) != std::string::npos;) close.replace(at, 4, last);
  source += close + "\n  showmessage(\"done\");\nend;\n";
  return source;
}

TEST_F(GrowthTest, EveryKindOfLoopReleasesWhatEachPassMade) {
  const LoopKind loops[] = {
      {"WHILE", "  i% = 0;\n  while (i% < LAST)\n    i%++;", "  end;"},
      {"FOR", "  for (i%, 1, LAST)", "  end;"},
      {"REPEAT", "  i% = 0;\n  repeat\n    i%++;", "  until (i% >= LAST);"},
      {"FOREACH", "  foreach (i%, items$)", "  end;"},
  };
  struct Body {
    const char* name;
    const char* procedures;
    const char* pass;
  } const bodies[] = {
      {"text", "", "    r$ = upper(t$) % lower(t$);\n    check% = length(mid(r$, 2, 3));"},
      {"list", "", "    list(l$);\n    add(l$, upper(t$), 2);\n    check% = count(l$);"},
      {"structure", "", "    struct(s$, \"x\", \"y\");\n    s.x$ = upper(t$);\n    check% = length(s.x$);"},
      {"object", "#class Holder\n  public(v$);\n#endclass\n",
       "    newobject(o$, \"Holder\", 0);\n    o.v$ = upper(t$);\n    check% = length(o.v$);\n    freeobject(o$);"},
  };
  constexpr int kPasses = 100;
  for (const LoopKind& loop : loops) {
    for (const Body& body : bodies) {
      const std::string source = long_loop_program(loop, body.procedures, body.pass, kPasses);
      probes.clear();
      probes.reserve(64);
      boxes.clear();
      run_program(source);
      ASSERT_EQ(probes.size(), 2u) << loop.name << " with a " << body.name << " body\n" << source;
      EXPECT_EQ(probes[1], probes[0]) << loop.name << " with a " << body.name << " body: "
                                      << static_cast<long>(probes[1] - probes[0]) << " more bytes after ten times the passes";
      EXPECT_EQ(boxes.size(), 1u) << loop.name << " with a " << body.name << " body";
    }
  }
}

// A loop that pushes a result at every pass costs the same per pass however many it pushed
// before: four times the passes take well under six times as long (a release that looked at
// everything pushed so far would take sixteen; at these sizes still over eight under the
// emulator). Each length is timed in processor time, as the fastest of three runs, as the
// machine may be busy; each case is a test of its own, a few seconds on an emulated host.
struct PushingCase {
  const char* name;
  const char* procedures;
  const char* setup;
  const char* pass;
};

const PushingCase kPushingCases[] = {
    {"pushed_joins", "", "", "push(\"i\" % i%);"},
    {"pushed_numbers_of_made_texts", "", "", "push(length(upper(t$) % i%));"},
    // The end of a call (or of a loop in it) looks only at what it made: a block the
    // cells near the top do not show waits in its caller's depth for one look.
    {"texts_a_function_returns", "func made(i%)\n  return(\"i\" % i%);\nend;\n", "", "push(made(i%));"},
    {"texts_a_function_keeps_in_a_local", "func kept(i%)\n  s$ = \"i\" % i%;\n  return(s$);\nend;\n", "",
     "push(kept(i%));"},
    {"a_local_a_procedure_pushes", "proc pusher(i%)\n  s$ = \"i\" % i%;\n  push(s$);\nend;\n", "", "pusher(i%);"},
    {"texts_a_procedure_pushes", "proc pusher(i%)\n  push(\"i\" % i%);\nend;\n", "", "pusher(i%);"},
    {"texts_a_method_returns",
     "#class Maker\n  public func made(i%)\n    return(\"i\" % i%);\n  end;\n#endclass\n",
     "  newobject(maker$, \"Maker\", 0);\n", "push(maker$.made(i%));"},
    {"texts_a_functions_loop_made",
     "func looped(i%)\n  for (j%, 1, 2)\n    r% = length(\"j\" % j%);\n  end;\n  return(\"i\" % i%);\nend;\n",
     "", "push(looped(i%));"},
    // A store that replaces a text on the deep stack leaves the old block to its depth's
    // release, as a call's end does, instead of looking for it in every cell.
    {"a_text_a_store_replaced", "", "  s$ = \"\";\n", "s$ = \"i\" % i%;\n    push(s$);"},
    {"an_element_a_store_replaced", "", "  dim(x$, 2, 2);\n", "x$[1, 1] = \"i\" % i%;\n    push(x$[1, 1]);"},
    {"a_member_a_store_replaced", "", "  struct(r$, \"x\", \"y\");\n", "r.x$ = \"i\" % i%;\n    push(r.x$);"},
    {"a_lists_element_a_store_replaced", "", "  list(l$);\n  add(l$, \"\");\n",
     "l$ = \"i\" % i%;\n    push(l$);"},
};

class PushingLoop : public GrowthTest, public ::testing::WithParamInterface<PushingCase> {};

TEST_P(PushingLoop, CostsTheSameAtEveryPass) {
  const PushingCase& row = GetParam();
  const auto program = [&](int passes) {
    return std::string(row.procedures) + "proc main\n  t$ = \"abc\";\n" + row.setup +
           "  for (i%, 1, " + std::to_string(passes) + ")\n    " + row.pass +
           "\n  end;\n  pull(a$, b$);\n  showmessage(a$, b$);\nend;\n";
  };
  constexpr int kPasses = 2000;
  constexpr int kRounds = 3;
  const std::string short_source = program(kPasses), long_source = program(kPasses * 4);
  // The two lengths take turns, so that a busy spell of the machine slows both alike.
  double best[2] = {0, 0};
  for (int round = 0; round < kRounds; ++round) {
    for (int which = 0; which < 2; ++which) {
      const std::clock_t start = std::clock();
      run_program(which ? long_source : short_source);
      const double took = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
      if (round == 0 || took < best[which]) best[which] = took;
    }
  }
  ASSERT_EQ(boxes.size(), 2u * kRounds);
  // The last two pushed, read after every release they waited through.
  const std::string last = std::to_string(kPasses * 4), before = std::to_string(kPasses * 4 - 1);
  if (std::string(row.pass).find("length") == std::string::npos) {
    EXPECT_EQ(boxes.back().text, "i" + last + "i" + before);
  }
  EXPECT_LT(best[1], best[0] * 6) << best[0] << " s for " << kPasses << " passes, " << best[1] << " s for "
                                  << kPasses * 4;
}

INSTANTIATE_TEST_SUITE_P(Cases, PushingLoop, ::testing::ValuesIn(kPushingCases),
                         [](const ::testing::TestParamInfo<PushingCase>& info) { return std::string(info.param.name); });

// Texts a store replaces over a deep stack wait for one look at it, but never more of
// them than a share of the stack's size in bytes: a loop making 64 KB texts over 20,000
// pushed cells holds at most about 1.3 MB of old ones at any pass, not a quarter of the
// stack's count of them (over 300 MB).
TEST_F(GrowthTest, TextsReplacedOverADeepStackWaitWithinABound) {
  const std::string source =
      "proc main\n  for (i%, 1, 20000)\n    push(i%);\n  end;\n  t$ = \"x\";\n"
      "  for (k%, 1, 16)\n    t$ = t$ % t$;\n  end;\n"
      "  for (i%, 1, 300)\n    s$ = t$ % i%;\n    probe();\n  end;\n"
      "  pull(n%);\n  showmessage(length(s$), \" \", n%);\nend;\n";
  probes.reserve(400);
  run_program(source);
  ASSERT_EQ(probes.size(), 300u) << (boxes.empty() ? source : boxes[0].text);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "65539 20000");
  const auto [low, high] = std::minmax_element(probes.begin(), probes.end());
  EXPECT_LT(*high - *low, 3u << 20) << "the old texts held " << (*high - *low) << " bytes at most";
}

// Wrapping a list in a new list again and again: each step copies the old value and frees
// it, work linear in its depth, so twice the steps take four times as long. A free that
// looked through every level for each one (as it once did) would take eight. Timed as the
// pushing loops are; the sizes keep the longer run under a second on an emulated host.
TEST_F(GrowthTest, WrappingAListAgainCostsLinearlyInItsDepth) {
  const auto program = [](int steps) {
    return "proc main\n  x% = 0;\n  for (i%, 1, " + std::to_string(steps) +
           ")\n    x% = [x%];\n  end;\n  showmessage(\"done\");\nend;\n";
  };
  constexpr int kSteps = 200;
  const std::string short_source = program(kSteps), long_source = program(kSteps * 2);
  double best[2] = {0, 0};
  for (int round = 0; round < 3; ++round) {
    for (int which = 0; which < 2; ++which) {
      const std::clock_t start = std::clock();
      run_program(which ? long_source : short_source);
      const double took = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
      if (round == 0 || took < best[which]) best[which] = took;
    }
  }
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_EQ(boxes.back().text, "done");
  EXPECT_LT(best[1], best[0] * 6) << best[0] << " s for " << kSteps << " steps, " << best[1] << " s for "
                                  << kSteps * 2;
}

}  // namespace
