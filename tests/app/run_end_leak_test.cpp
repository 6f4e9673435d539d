// Every way the run ends from inside running script code gives back what the calls still
// running hold: their locals (texts, lists, structures, arrays, an object's SELF$) never
// reach their call's end. Each row runs zrk on a small program with the leak check on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>

namespace {

// One row of the table: a script, what zrk is started with, and what the run must leave behind.
// Only the two fault rows expect status 1; the rest expect a clean exit.
struct Ending {
  // Printed with every failed check, so a failure can be told apart from the other rows.
  const char* name;
  // Written to ending.zrk. Each row uses ZRK_LOCALS in the call that is running when the run ends,
  // so that call owns a text, a list, a structure and an array that its own end never gives back.
  const char* source;
  const char* environment;  // extra NAME=VALUE words for env
  const char* timeline;     // the device's input, when the row needs one
  const char* box;          // a line the message box log must hold
  int status = 0;           // zrk's exit status
};

// Locals of every kind, made in the procedure that is running when the run ends.
#define ZRK_LOCALS(N)                        \
  "  name$ = \"local \" % " N ";\n"          \
  "  list(items$);\n"                        \
  "  add(items$, \"a\" % " N ", \"b\");\n"   \
  "  struct(s$, \"x\", \"y\");\n"            \
  "  s.x$ = \"sx\" % " N ";\n"               \
  "  dim(a$, 3);\n"                          \
  "  a$[1] = \"element\" % " N ";\n"

// Rows with a null timeline start zrk without ZRK_INPUT, and an empty environment adds nothing to
// the fixed variables. In the script-thread HALT row, finished() seeds the exit code with a value
// and polls GetExitCodeThread every 5 ms until the code changes, so the box shows the code the
// halted thread ended with.
const Ending kEndings[] = {
    {"HALT in a procedure",
     "proc stop(n%)\n" ZRK_LOCALS("n%") "  showmessage(\"stopping\");\n  halt;\nend;\n"
     "proc main\n  outer$ = \"outer\" % 1;\n  stop(2);\nend;\n",
     "", nullptr, "Message\tstopping"},
    {"HALT in a function of an expression, three calls deep",
     "func stop(n%)\n" ZRK_LOCALS("n%") "  showmessage(\"stopping\");\n  halt;\n  return(name$);\nend;\n"
     "func level(n%)\n  here$ = \"level \" % n%;\n  if (n% == 0) return(stop(n%)); end;\n"
     "  return(here$ % level(n% - 1));\nend;\n"
     "proc main\n  x$ = \"joined \" % level(3);\nend;\n",
     "", nullptr, "Message\tstopping"},
    {"HALT in a method",
     "#class Stopper\n  public(v$);\n  public func stop(n%)\n" ZRK_LOCALS("n%")
     "    v$ = \"member \" % n%;\n    showmessage(\"stopping\");\n    halt;\n    return(0);\n  end;\n#endclass\n"
     "proc main\n  newobject(o$, \"Stopper\", 0);\n  x% = o$.stop(1) + 1;\nend;\n",
     "", nullptr, "Message\tstopping"},
    {"HALT in a procedure called as native code calls it, inside FOREACH and TRY",
     "forcelink func handler(n%)\n" ZRK_LOCALS("n%")
     "  foreach (e$, items$)\n    inner$ = \"in \" % e$;\n    try\n      showmessage(\"stopping\");\n      halt;\n"
     "    except\n    end;\n  end;\n  return(0);\nend;\n"
     "proc main\n  x% = call(0, \"handler\", 5);\nend;\n",
     "", nullptr, "Message\tstopping"},
    {"HALT in WINMAIN with a form open",
     "func form_proc(window%, message%, wparam%, lparam%)\n  return(0);\nend;\n"
     "func winmain(unused%)\n  form% = newform(\"Halt\", \"HaltForm\", &form_proc);\n" ZRK_LOCALS("1")
     "  showmessage(\"stopping\");\n  halt;\nend;\n",
     "", nullptr, "Message\tstopping"},
    {"a fault whose error box is cancelled",
     "func stop(n%)\n" ZRK_LOCALS("n%") "  v% = peek(16, -4);\n  return(0);\nend;\n"
     "proc main\n  x$ = \"joined \" % stop(1);\nend;\n",
     "ZRK_MSGBOX_ANSWER=cancel", nullptr, "ZRK Runtime Error\t", 1},
    {"the device ending the run while a procedure waits",
     "proc wait_forever(n%)\n" ZRK_LOCALS("n%") "  showmessage(\"waiting\");\n  while (1)\n    delay(10);\n  end;\nend;\n"
     "func form_proc(window%, message%, wparam%, lparam%)\n  return(0);\nend;\n"
     "func winmain(unused%)\n  form% = newform(\"Wait\", \"WaitForm\", &form_proc);\n  wait_forever(1);\nend;\n",
     // Delays end by themselves, so the loop waits until the timeline ends the run.
     "", "50 close\n100 end\n", "Message\twaiting"},
    {"HALT on a script thread, which ends that thread only",
     "#DECLARE GetExitCodeThread \"coredll.dll\" \"GetExitCodeThread\" 2 1\n"
     "func worker(n%)\n" ZRK_LOCALS("n%") "  halt;\n  return(1);\nend;\n"
     "func finished(thread%)\n  code% = malloc(4);\n  setint(code%, 259);\n"
     "  while (getint(code%) == 259)\n    delay(5);\n    GetExitCodeThread(thread%, code%);\n  end;\n"
     "  result% = getint(code%);\n  free(code%);\n  return(result%);\nend;\n"
     "proc main\n  showmessage(\"thread ended: \", finished(createthread(0, &worker, 3, 0, 0)));\nend;\n",
     "", nullptr, "Message\tthread ended: 0"},
    {"a fault on a script thread whose error box is cancelled, the main thread waiting",
     "func worker(n%)\n" ZRK_LOCALS("n%") "  v% = peek(16, -4);\n  return(1);\nend;\n"
     "proc main\n" ZRK_LOCALS("1") "  t% = createthread(0, &worker, 3, 0, 0);\n"
     "  while (1)\n    delay(10);\n  end;\nend;\n",
     "ZRK_MSGBOX_ANSWER=cancel", nullptr, "ZRK Runtime Error\t", 1},
};

// Reads the file as raw bytes. A file that was never written opens as a failed stream, whose
// iterator range is empty, so the result is "" and a later find() reports the line as absent.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rows run one after another in the same process, each in its own new folder, so logs and the root
// of one row cannot satisfy the checks of the next.
TEST(RunEnd, GivesBackTheLocalsOfEveryCallStillRunning) {
  for (const Ending& row : kEndings) {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer; the
    // string's data() is used and then becomes the folder's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "zrk-run-end-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    std::filesystem::create_directory(folder / "root");
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete on disk before std::system starts zrk.
    std::ofstream(folder / "ending.zrk") << row.source;
    std::string input;
    // The leading space keeps ZRK_INPUT a separate word of the env command.
    if (row.timeline) {
      std::ofstream(folder / "input.timeline") << row.timeline;
      input = " ZRK_INPUT=" + (folder / "input.timeline").string();
    }
    // The cd lets ending.zrk and output.log be named relative to the folder. If a run hangs,
    // timeout kills it after 120 seconds, and the status it then reports fails the status check
    // instead of stalling the suite.
    const std::string command = "cd " + folder.string() +
                                " && env ZRK_DISPLAY=headless ZRK_CLOCK=virtual ZRK_AUDIO=null ZRK_LEAK_CHECK=1"
                                " ZRK_MSGBOX_LOG=" + (folder / "boxes.log").string() +
                                " ZRK_ROOT=" + (folder / "root").string() + input + " " + row.environment +
                                " timeout 120 " ZRK_PROGRAM " ending.zrk > output.log 2>&1";
    // std::system returns a wait status, not the exit code, which is why the check below decodes
    // it with WIFEXITED and WEXITSTATUS.
    const int status = std::system(command.c_str());
    const std::string output = read_file(folder / "output.log");
    const std::string boxes = read_file(folder / "boxes.log");
    // A run killed by a signal fails this check even when its raw status happens to equal
    // row.status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status) << row.name << ": " << status << "\n" << output;
    // The box line shows that the script reached the point where the run ends, so the absence of a
    // leak report below is not the result of an earlier, unrelated stop.
    EXPECT_NE(boxes.find(row.box), std::string::npos) << row.name << "\n" << boxes;
    // Any output containing this text counts as a leak report and fails the row.
    EXPECT_EQ(output.find("ZRK leak check"), std::string::npos) << row.name << "\n" << output;
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
