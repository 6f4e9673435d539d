#!/usr/bin/env python3
"""Random programs of script threads, each with the output a model of its own gives it.

A program starts 2 to 4 script threads with createthread. Each thread, and the main
thread beside them, does bounded work on values of its own (numbers and texts computed
through functions and methods that wait with delay inside expressions and argument
lists, local lists walked with FOREACH, counting loops, caught faults) and on shared
values (a total and a list) under a lock written in script (Lamport's bakery: it holds
however the threads interleave, since it only needs each read and store of a '%' array
element to be whole). A thread ends by return, by HALT (inside an expression or an
argument list), or by its program's end: it signals that its work is done and then waits
or spins for ever, or it never signals and shows nothing. The main thread joins the
threads that end through GetExitCodeThread (one by one or walking a list of handles),
waits for the signals of the others (in a loop, or in a method that waits or spins), and
shows the shared total.

What the model fixes does not depend on how the threads interleave: each thread's own
boxes in order, its result and exit code, the main thread's boxes in order, the shared
total under the lock, and that a thread's boxes come before the main box that shows it
joined. check() compares a run's boxes with that; under the virtual clock the runs must
also equal each other box for box (run_generated.py --threads).

  threadprog.py [--serial] [--main-waits] [--avoid SHAPES] SEED    prints the program of a seed and what the model expects
"""

import random

import genprog

# Shapes a thread's steps may hold beyond the core ones; each can be left out (generate's
# shapes). KNOWN lists those the runtime still gets wrong, which a pass that must stay
# green leaves out until they are mended.
SHAPES = (
    "evalstring",  # evalstring whose braces wait (delay) inside a join of the thread's text
    "eval_scope",  # alloceval / eval (waiting inside) / freeeval, a local kept in the scope
    "accessors",   # getters and setters (func and proc) that wait, on shared variables and members
    "com",         # COM objects made on one thread and used and freed on another
    "halt_inside",  # a thread that ends by HALT inside a getter, a setter, evalstring or eval
)
KNOWN = ()

# With main_waits (not a shape: the other programs of a seed stay as they are), main ends
# in a wait for input while some threads run on past its last box: they run to their end,
# and the run ends for want of input only once none can act. Each is how main waits, and
# what main's program says to get there (its form is in f%).
MAIN_WAITS = {
    "form loop": ["  return(0);"],
    "endless delay": ["  delay(-1);"],
    "modal dialog": ["  d% = newdlg(\"D\", \"DDialog\", &dialog_proc, 200, 100);", "  showmodal(d%, 0, 0);"],
    "game loop": ["  g_init(f%, &game_proc, 80, 60, 0, 10, 50, 0);", "  g_mainloop(-1);"],
    "waitforinput": ["  g_init(f%, &game_proc, 80, 60, 0, 10, 50, 0);", "  waitforinput(-1);"],
    # Ends on time whatever the threads do, then main goes on into its form loop.
    "game loop of a duration": ["  g_init(f%%, &game_proc, 80, 60, 0, 10, 50, 0);", "  g_mainloop(%d);",
                                "  showmessage(\"m loop done\");", "  return(0);"],
}
WAITS_HEAD = """#DECLARE Sleep "coredll.dll" "Sleep" 1 0

func game_proc(window%, message%, value1%, value2%)
  return(1);
end;

func dialog_proc(window%, message%, wparam%, lparam%)
  return(1);
end;

"""

DECLARE = '#DECLARE GetExitCodeThread "coredll.dll" "GetExitCodeThread" 2 1'
STILL_ACTIVE = 259
# Exit codes are results mod CODES: never 259, which reads as a thread still running.
CODES = 250
ACC = 1000  # a thread's number stays below this

# Getters and setters of the accessors and halt_inside shapes. Every store of ga% stores
# 20 (21 raw) and gp%, gt%, shob.v$ only ever hold what main gave them, so a read gives the
# same whichever thread stored last; the halting check makes a thread that put its id in
# stopper% HALT inside the accessor.
ACCESSOR_PROCEDURES = """#DECLARE GetCurrentThreadId "coredll.dll" "GetCurrentThreadId" 0 1

func get_double(address%, value%, holder%)
  delay(1);
  for (j$, 1, {last}) if (stopper%[j$] == GetCurrentThreadId()) halt; end; end;
  return(value% * 2);
end;

func set_increment(address%, value%, holder%)
  delay(1);
  for (j$, 1, {last}) if (stopper%[j$] == GetCurrentThreadId()) halt; end; end;
  return(value% + 1);
end;

proc pass_slowly(address%, value%, holder%)
  delay(1);
end;

"""

HEAD = """// A generated thread program.
{declare}

#class Worker
  public(v$, w$);
  public func slow(ms$, x$)
    delay(ms$);
    return(x$);
  end;
  public func add_slow(a$, ms$)
    v$ = v$ + a$;
    delay(ms$);
    return(v$);
  end;
  public func busy(n$)
    for (i$, 1, n$) v$ = v$ + 1; end;
    return(v$);
  end;
  public func wait_until(k$)
    while (fin%[k$] == 0) delay(2); end;
    return(1);
  end;
  public func spin_until(k$)
    while (fin%[k$] == 0) n$ = 1; end;
    return(1);
  end;
#endclass

func slow(ms$, x$)
  delay(ms$);
  return(x$);
end;

func sum3(a$, b$, c$)
  return(a$ + b$ + c$);
end;

func stop(x$)
  halt;
  return(x$);
end;

proc lock(me$)
  choosing%[me$] = 1;
  m$ = 0;
  for (j$, 0, {last})
    if (num%[j$] > m$) m$ = num%[j$]; end;
  end;
  num%[me$] = m$ + 1;
  choosing%[me$] = 0;
  for (j$, 0, {last})
    while (choosing%[j$] <> 0) delay(1); end;
    while (num%[j$] <> 0 and (num%[j$] < num%[me$] or (num%[j$] == num%[me$] and j$ < me$))) delay(1); end;
  end;
end;

proc unlock(me$)
  num%[me$] = 0;
end;

{accessor_procedures}func join(h$)
  code$ = malloc(4);
  setint(code$, {active});
  while (getint(code$) == {active}) delay({join_wait}); GetExitCodeThread(h$, code$); end;
  r$ = getint(code$);
  free(code$);
  return(r$);
end;
"""


class State:
    """One thread's values as the model follows them."""

    def __init__(self, k):
        self.k = k
        self.acc = k
        self.txt = "s%d" % k
        self.obv = 0
        self.boxes = []
        self.com_freed = False  # the COM object main made for it is freed
        # Its work function runs on while main frees what it made: a COM object made in a
        # procedure is released when that call ends, so only such a thread hands one over.
        self.hands_over = False

    def result(self):
        return "%s:%d:%d" % (self.txt, self.acc, self.obv)


class Shared:
    def __init__(self):
        self.total = 0
        self.count = 0
        self.com_made = []  # the globals that hold COM objects threads made for main to free


class Gen:
    def __init__(self, rng, threads, serial=False, shapes=SHAPES, main_waits=False):
        self.r = rng
        self.threads = threads
        self.serial = serial
        self.shapes = shapes
        self.main_waits = main_waits

    def delay(self):
        return self.r.choice((0, 1, 1, 2, 5, 10))

    def step(self, st, shared, tag, ind, may_show=True, may_share=True):
        """The lines of one step of a thread's work; applies it to st and shared."""
        r = self.r
        kinds = ["arith", "join", "walk", "busywalk", "method", "method_add", "method_busy", "args", "busy", "try"]
        if may_share:
            kinds += ["shared", "shared"]
        if may_show:
            kinds += ["show", "show"]
        kinds += [shape for shape in SHAPES if shape in self.shapes and shape != "halt_inside"]
        kind = r.choice(kinds)
        d = self.delay()
        if kind == "arith":
            a, b = r.randint(1, 9), r.randint(0, 99)
            st.acc = (st.acc * a + b) % ACC
            return [ind + "acc$ = (acc$ * %d + slow(%d, %d)) mod %d;" % (a, d, b, ACC)]
        if kind == "join":
            w = r.choice("WXYZ")
            if len(st.txt) > 120:
                st.acc = (st.acc + 1) % ACC
                return [ind + "acc$ = (acc$ + length(slow(%d, \"%s\"))) mod %d;" % (d, w, ACC)]
            st.txt += "%s%d" % (w, st.k)
            return [ind + "txt$ = txt$ %% slow(%d, \"%s\") %% me$;" % (d, w)]
        if kind in ("walk", "busywalk"):
            size = r.randint(2, 5) if kind == "walk" else r.randint(50, 600)
            p = r.choice("PQR")
            body = ["n$ = n$ + 1;", "e$ = v$;"]
            if kind == "walk":
                body.insert(1, "delay(%d);" % d)
            st.acc = (st.acc + size) % ACC
            if len(st.txt) <= 120:
                st.txt += "%s%d" % (p, size)
                tail = "txt$ = txt$ % e$;"
            else:
                tail = "n$ = n$;"
            return [ind + "list(l$);",
                    ind + "for (i$, 1, %d) add(l$, \"%s\" %% i$); end;" % (size, p),
                    ind + "n$ = 0; e$ = \"\";",
                    ind + "foreach (v$, l$)"] + [ind + "  " + line for line in body] + [
                    ind + "end;",
                    ind + "acc$ = (acc$ + n$) mod %d;" % ACC,
                    ind + tail]
        if kind == "method":
            c = r.randint(0, 50)
            st.acc = (st.acc + c) % ACC
            return [ind + "acc$ = (acc$ + ob$.slow(%d, %d)) mod %d;" % (d, c, ACC)]
        if kind == "method_add":
            c = r.randint(1, 20)
            st.obv += c
            st.acc = (st.acc + st.obv) % ACC
            return [ind + "acc$ = (acc$ + ob$.add_slow(%d, %d)) mod %d;" % (c, d, ACC)]
        if kind == "method_busy":
            # A counting loop inside a method called as a statement: no blocking point.
            n = r.randint(100, 3000)
            st.obv += n
            return [ind + "ob$.busy(%d);" % n]
        if kind == "args":
            a, b, c = r.randint(0, 9), r.randint(0, 9), r.randint(0, 9)
            st.acc = (st.acc + a + b + c) % ACC
            return [ind + "acc$ = (acc$ + sum3(slow(%d, %d), %d, slow(%d, %d))) mod %d;"
                    % (d, a, b, self.delay(), c, ACC)]
        if kind == "busy":
            n = r.randint(100, 3000)
            st.acc = (st.acc + n) % ACC
            return [ind + "for (i$, 1, %d) acc$ = acc$ + 1; end;" % n, ind + "acc$ = acc$ mod %d;" % ACC]
        if kind == "try":
            # A fault caught by the thread's own TRY while its operand waits in a join.
            st.acc = (st.acc + 7) % ACC
            return [ind + "try",
                    ind + "  x$ = \"T\" %% slow(%d, 1) %% peek(16, -4);" % d,
                    ind + "  acc$ = 0;",
                    ind + "except",
                    ind + "  acc$ = (acc$ + 7) mod %d;" % ACC,
                    ind + "end;"]
        if kind == "evalstring":
            # The braces read a '%' element of the thread's own after a wait that leaves no
            # value: another thread's evaluation running meanwhile must not take either.
            if len(st.txt) > 120:
                st.acc = (st.acc + 3) % ACC
                return [ind + "acc$ = (acc$ + length(evalstring(\"<{delay(%d)}>\") %% \"abc\")) mod %d;" % (d, ACC)]
            st.txt += "<%d>" % (st.acc % 10)
            return [ind + "evr%[me$] = acc$;",
                    ind + "txt$ = txt$ %% evalstring(\"<{delay(%d)}{evr%%[%d] mod 10}>\");" % (d, st.k)]
        if kind == "eval_scope":
            # A local kept in an evaluation scope across two evals, the second waiting.
            c = r.randint(1, 50)
            st.acc = (st.acc + c + 1) % ACC
            return [ind + "sc$ = alloceval();",
                    ind + "x$ = eval(\"q$ = %d;\", sc$, 1);" % c,
                    ind + "x$ = eval(\"delay(%d); evr%%[%d] = q$ + 1;\", sc$, 1);" % (d, st.k),
                    ind + "freeeval(sc$);",
                    ind + "acc$ = (acc$ + evr%%[%d]) mod %d;" % (st.k, ACC)]
        if kind == "accessors":
            return self.accessor_step(st, ind, d)
        if kind == "com":
            return self.com_step(st, shared, ind, d, may_share)
        if kind == "shared":
            v = r.randint(1, 20)
            shared.total += v
            shared.count += 1
            # The read and the store of the total are apart, with a wait between them
            # when d > 0: without the lock a store of another thread is lost.
            return [ind + "lock(me$);",
                    ind + "t$ = total%;",
                    ind + ("delay(%d);" % d if d else "t$ = t$ + 0;"),
                    ind + "total%% = t$ + %d;" % v,
                    ind + "add(shared%, me$);",
                    ind + "unlock(me$);"]
        if kind == "show":
            st.boxes.append("Message\t%s %d %s" % (tag, st.acc, st.txt))
            return [ind + "showmessage(\"%s \", acc$, \" \", txt$);" % tag]
        raise ValueError(kind)

    def accessor_step(self, st, ind, d):
        """A step through getters and setters that wait: ga% (func, shared), the thread's own
        member ob.w$ (func), gp%, gt% and the shared object's member shob.v$ (proc)."""
        r = self.r
        way = r.randrange(5)
        if way == 0:
            st.acc = (st.acc + 42) % ACC
            return [ind + "ga% = 20;", ind + "acc$ = (acc$ + ga%%) mod %d;" % ACC]
        if way == 1:
            st.acc = (st.acc + 43) % ACC
            return [ind + "acc$ = (acc$ + slow(%d, 1) + ga%%) mod %d;" % (d, ACC)]
        if way == 2:
            c = r.randint(0, 40)
            st.acc = (st.acc + 2 * (c + 1)) % ACC
            return [ind + "ob.w$ = %d;" % c, ind + "acc$ = (acc$ + ob.w$) mod %d;" % ACC]
        if way == 3:
            st.acc = (st.acc + 16) % ACC
            return [ind + "shob.v$ = 9;", ind + "acc$ = (acc$ + shob.v$ + slow(%d, gp%%)) mod %d;" % (d, ACC)]
        # An assignment inside an expression whose setter waits, and a text read through one.
        st.acc = (st.acc + 7) % ACC
        lines = [ind + "acc$ = (acc$ + (gp%% = 7)) mod %d;" % ACC]
        if len(st.txt) <= 120:
            st.txt += "pt"
            lines.append(ind + "txt$ = txt$ % gt%;")
        return lines

    def com_step(self, st, shared, ind, d, may_share):
        """A step with COM objects: the one main made for the thread (in com<k>%) used and
        freed there, or one made here and left in a global for main to free (by a thread
        that lingers), or in a local for the end of its call or the program's end to
        release. A variable holds the object: an array element or a list item given one
        does not keep it."""
        r = self.r
        a, b = r.randint(0, 30), r.randint(0, 30)
        st.acc = (st.acc + a + b) % ACC
        if may_share and not st.com_freed and r.random() < 0.5:
            st.com_freed = True
            name = "com%d%%" % st.k
            return [ind + "acc$ = (acc$ + Invoke(%s, \"Add\", slow(%d, %d), %d)) mod %d;" % (name, d, a, b, ACC),
                    ind + "FreeCOMObject(%s);" % name]
        name, lines = "c$", []
        if st.hands_over:
            name = "made%d_%d%%" % (st.k, len(shared.com_made))
            shared.com_made.append(name)
            lines.append(ind + "GLOBAL(%s);" % name)
        return lines + [ind + "%s = CreateCOMObject(\"ZrkTest.Calculator\");" % name,
                ind + "acc$ = (acc$ + Invoke(%s, \"Add\", %d, slow(%d, %d))) mod %d;" % (name, a, d, b, ACC)]

    def halt_inside(self):
        """A last statement that HALTs inside a getter, a setter, evalstring or eval (a
        scope's is handed to main, which frees it)."""
        ways = [["  stopper%[me$] = GetCurrentThreadId();", "  x$ = acc$ + ga%;"],
                ["  stopper%[me$] = GetCurrentThreadId();", "  ga% = 20;"],
                # Braces compile as a program of their own, which has none of the caller's
                # procedures: the wait inside is a built-in's.
                ["  txt$ = txt$ % evalstring(\"<{delay(1)}{halt}>\");"],
                ["  x$ = eval(\"delay(1); halt;\", -3, 1);"],
                ["  scopes%[me$] = alloceval();", "  x$ = eval(\"q$ = 1; delay(1); halt;\", scopes%[me$], 1);"]]
        return self.r.choice(ways)

    def thread(self, k, end, shared):
        """The function thread k runs, its model state and its exit code (None when it
        is not joined)."""
        r = self.r
        st = State(k)
        tag = "t%d" % k
        cut = end == "cut"
        # It runs on past main's last box: main never reads what it shares.
        outlives = end in ("outlive", "outlive_halt")
        # Called in turn, the function returns before main frees anything.
        st.hands_over = end == "linger" and not self.serial
        lines = ["func work%d(me$)" % k,
                 "  acc$ = me$;",
                 "  txt$ = \"s\" % me$;",
                 "  newobject(ob$, \"Worker\", 0);",
                 "  ob.v$ = 0;"]
        if "accessors" in self.shapes:
            lines += ["  ob.w$ = 0;", "  ReadWrite(ob.w$, &get_double, &set_increment);"]
        if outlives:
            # A wait long enough that main is mostly in its own wait by the time it ends.
            lines.append("  %s(%d);" % (r.choice(("delay", "Sleep")), r.choice((50, 300, 1200))))
        for _ in range(r.randint(2, 7)):
            lines += self.step(st, shared, tag, "  ", may_show=not cut, may_share=not (cut or outlives))
        code = None
        threaded = len(lines)
        if end == "return":
            lines += ["  res%%[me$] = txt$ %% \":\" %% acc$ %% \":\" %% ob.v$;" % (),
                      "  return(acc$ mod %d);" % CODES]
            code = st.acc % CODES
        elif end == "halt":
            lines += ["  res%[me$] = txt$ % \":\" % acc$ % \":\" % ob.v$;"]
            if "halt_inside" in self.shapes and r.random() < 0.6:
                lines += self.halt_inside()
            else:
                lines += [r.choice(("  x$ = acc$ + stop(1);", "  showmessage(\"never \", acc$, stop(0));",
                                    "  txt$ = txt$ % slow(1, \"h\") % stop(2);", "  halt;"))]
            lines += ["  return(1);"]
            code = 0
        elif end == "linger":
            lines += ["  res%[me$] = txt$ % \":\" % acc$ % \":\" % ob.v$;", "  fin%[me$] = 1;"]
            lines += [r.choice(("  while (1) delay(7); end;", "  while (1) acc$ = acc$ + slow(3, 1); end;",
                                "  while (1) acc$ = acc$ + 1; end;"))]
            lines += ["  return(0);"]
        elif outlives:
            # Its last box shows it ran to its end.
            lines.append("  showmessage(\"%s end \", acc$, \" \", txt$);" % tag)
            st.boxes.append("Message\t%s end %d %s" % (tag, st.acc, st.txt))
            if end == "outlive_halt":
                lines += [r.choice(("  x$ = acc$ + stop(1);", "  showmessage(\"never \", acc$, stop(0));",
                                    "  halt;"))]
            lines += ["  return(1);"]
        else:  # cut: ended by the program's end, never seen
            lines += ["  while (1) acc$ = acc$ + slow(%d, 1); end;" % r.choice((1, 4, 9)), "  return(0);"]
        if self.serial:
            # Run as a plain call: every way of ending gives its exit code back as the
            # result, and nothing waits for ever (the same random draws as threaded).
            ending = {"return": "acc$ mod %d" % CODES, "halt": "0", "linger": "0", "cut": "0"}[end]
            lines[threaded:] = ["  res%[me$] = txt$ % \":\" % acc$ % \":\" % ob.v$;", "  fin%[me$] = 1;",
                                "  return(%s);" % ending]
        lines += ["end;", ""]
        return lines, st, code

    def uses_accessors(self):
        return "accessors" in self.shapes or "halt_inside" in self.shapes

    def main_setup(self):
        """What main sets up for the shapes before it starts the threads."""
        n = self.threads
        lines = []
        if self.uses_accessors():
            lines += ["  dim(stopper%%, %d); dim(scopes%%, %d);" % (n + 1, n + 1),
                      "  for (i$, 0, %d) stopper%%[i$] = 0; scopes%%[i$] = 0; end;" % n,
                      "  ga% = 21;",
                      "  ReadWrite(ga%, &get_double, &set_increment);"]
        if "accessors" in self.shapes:
            lines += ["  ob.w$ = 0;",
                      "  ReadWrite(ob.w$, &get_double, &set_increment);",
                      "  gp% = 7; gt% = \"pt\";",
                      "  ReadWrite(gp%, &pass_slowly, &pass_slowly);",
                      "  ReadWrite(gt%, &pass_slowly, &pass_slowly);",
                      "  GLOBAL(shob$);",
                      "  newobject(shob$, \"Worker\", 0);",
                      "  shob.v$ = 9;",
                      "  ReadWrite(shob.v$, &pass_slowly, &pass_slowly);"]
        if "com" in self.shapes:
            lines += ["  x$ = RegisterDLL(\"comtestserver.dll\");"]
            lines += ["  com%d%% = CreateCOMObject(\"ZrkTest.Calculator\");" % k for k in range(n + 1)]
        return lines

    def main_checks(self, states, main_st, shared, main_boxes):
        """Main's last lines for the shapes, once every thread that shows anything is done:
        the scopes of evals HALTed in are freed, the accessors still act (none was lost to
        a HALT inside it), and the COM objects left are freed."""
        n = self.threads
        lines = []
        if self.uses_accessors():
            lines += ["  for (i$, 1, %d) if (scopes%%[i$] <> 0) freeeval(scopes%%[i$]); end; end;" % n,
                      "  ga% = 20;",
                      "  showmessage(\"m acc \", ga%);"]
            main_boxes.append("Message\tm acc 42")
        if "com" in self.shapes:
            owners = [main_st] + [states[k] for k in range(1, n + 1)]
            for k, st in enumerate(owners):
                if not st.com_freed:
                    lines.append("  FreeCOMObject(com%d%%);" % k)
            lines.append("  cn$ = 0;")
            for name in shared.com_made:
                lines += ["  cn$ = cn$ + Invoke(%s, \"Add\", 1, 1);" % name, "  FreeCOMObject(%s);" % name]
            lines.append("  showmessage(\"m com \", cn$);")
            main_boxes.append("Message\tm com %d" % (2 * len(shared.com_made)))
        return lines

    def program(self):
        r = self.r
        n = self.threads
        shared = Shared()
        if self.main_waits:
            # Nothing that waits for ever: the run would never end for want of input.
            ends = [r.choice(("return", "halt", "outlive", "outlive", "outlive_halt")) for _ in range(n)]
            if not any(end.startswith("outlive") for end in ends):
                ends[r.randrange(n)] = "outlive"
        else:
            ends = [r.choice(("return", "return", "return", "halt", "linger", "cut")) for _ in range(n)]
        procs = []
        states = {}
        codes = {}
        for k in range(1, n + 1):
            lines, st, code = self.thread(k, ends[k - 1], shared)
            procs += lines
            states[k] = st
            codes[k] = code
        main_st = State(0)
        body = ["  dim(num%%, %d); dim(choosing%%, %d); dim(res%%, %d); dim(fin%%, %d); dim(evr%%, %d);" % ((n + 1,) * 5),
                "  for (i$, 0, %d) num%%[i$] = 0; choosing%%[i$] = 0; fin%%[i$] = 0; end;" % n,
                "  total% = 0;",
                "  list(shared%);",
                "  list(handles%);",
                "  me$ = 0; acc$ = 0; txt$ = \"s0\";",
                "  newobject(ob$, \"Worker\", 0);",
                "  ob.v$ = 0;"]
        body += self.main_setup()
        joined = [k for k in range(1, n + 1) if ends[k - 1] in ("return", "halt")]
        for k in range(1, n + 1):
            if self.serial:
                body.append("  h%d%% = work%d(%d);" % (k, k, k))
            else:
                body.append("  h%d%% = createthread(0, &work%d, %d, 0, 0);" % (k, k, k))
            if k in joined:
                body.append("  add(handles%%, h%d%%);" % k)
            if r.random() < 0.4:
                body += self.step(main_st, shared, "m", "  ")
        for _ in range(r.randint(0, 4)):
            body += self.step(main_st, shared, "m", "  ")
        main_boxes = list(main_st.boxes)
        fences = {}
        # Joins: one by one (in the expression of a box), or by a walk over the handles.
        if joined and r.random() < 0.4:
            body += ["  foreach (h$, handles%)",
                     "    showmessage(\"m join \", lpos(handles%), \" \", join(h$));",
                     "  end;"]
            for pos, k in enumerate(joined):
                fences[k] = len(main_boxes)
                main_boxes.append("Message\tm join %d %d" % (pos, codes[k]))
            for k in joined:
                body.append("  showmessage(\"m res %d \", res%%[%d]);" % (k, k))
                main_boxes.append("Message\tm res %d %s" % (k, states[k].result()))
        else:
            order = list(joined)
            r.shuffle(order)
            for k in order:
                body.append("  showmessage(\"m join %d \", join(h%d%%), \" \", res%%[%d]);" % (k, k, k))
                fences[k] = len(main_boxes)
                main_boxes.append("Message\tm join %d %d %s" % (k, codes[k], states[k].result()))
        for k in range(1, n + 1):
            if ends[k - 1] != "linger":
                continue
            body.append(r.choice(("  while (fin%%[%d] == 0) delay(2); end;" % k,
                                  "  while (fin%%[%d] == 0) end;" % k,
                                  "  ob$.wait_until(%d);" % k,
                                  "  ob$.spin_until(%d);" % k)))
            body.append("  showmessage(\"m fin %d \", res%%[%d]);" % (k, k))
            fences[k] = len(main_boxes)
            main_boxes.append("Message\tm fin %d %s" % (k, states[k].result()))
        body += self.main_checks(states, main_st, shared, main_boxes)
        body.append("  showmessage(\"m total \", total%, \" \", count(shared%));")
        main_boxes.append("Message\tm total %d %d" % (shared.total, shared.count))
        head = HEAD.replace("{accessor_procedures}", ACCESSOR_PROCEDURES if self.uses_accessors() else "")
        start = ["proc main"]
        if self.main_waits:
            wait = r.choice(sorted(MAIN_WAITS))
            lines = MAIN_WAITS[wait]
            if wait == "game loop of a duration":
                lines = [line.replace("%%", "%") for line in lines]
                lines[1] = lines[1] % r.choice((200, 1500, 4000))
                main_boxes.append("Message\tm loop done")
            body = ["  f% = newform(\"W\", \"WForm\", 0);"] + body + lines
            head += WAITS_HEAD
            start = ["// main's wait: " + wait, "func winmain(unused%)"]
        if self.serial:
            head = head.replace("func join(h$)\n", "func join(h$)\n  return(h$);\n")
        source = "\n".join([head.format(declare=DECLARE, last=n, active=STILL_ACTIVE,
                                        join_wait=r.choice((1, 3, 5)))] + procs +
                           start + body + ["end;", ""])
        model = {"m": main_boxes}
        for k in range(1, n + 1):
            model["t%d" % k] = states[k].boxes
        return source, {"boxes": model, "fences": {"t%d" % k: i for k, i in fences.items()}}


def shapes_without(avoid):
    """SHAPES less those named in a comma-separated list; 'known' names KNOWN, 'all' every one."""
    return genprog.names_without(avoid, SHAPES, KNOWN, others=genprog.FEATURES)


def shapes_only(only):
    """The shapes of a comma-separated list alone, on top of the core steps."""
    chosen = tuple(word.strip() for word in only.split(",") if word.strip())
    for word in chosen:
        if word not in SHAPES:
            raise ValueError("no such shape: %s" % word)
    return chosen


def generate(seed, serial=False, shapes=SHAPES, main_waits=False):
    """The source of a seed's program and its model: the boxes of each thread (by tag)
    in order, and for each joined or signalled thread the index of the main box before
    which all its boxes come. With serial, the threads' functions are called in turn
    instead of run on threads, with the same model: a check of the generator itself.
    With main_waits, main ends in a wait for input (MAIN_WAITS) beside threads that
    outlive its last box."""
    rng = random.Random("threads.%s" % seed)
    return Gen(rng, rng.randint(2, 4), serial, shapes, main_waits).program()


def expected_lines(model):
    """A readable form of the model, for a kept program."""
    lines = []
    for tag, boxes in sorted(model["boxes"].items()):
        lines.append("# %s (before main box %s)" % (tag, model["fences"].get(tag, "-")) if tag != "m" else "# m")
        lines += boxes
    return lines


def check(model, boxes):
    """None when the boxes agree with the model, else what differs."""
    by_tag = {tag: [] for tag in model["boxes"]}
    main_index = []  # position in boxes of each main box
    for i, line in enumerate(boxes):
        text = line.split("\t", 1)[1] if "\t" in line else line
        tag = text.split(" ", 1)[0]
        if tag not in by_tag:
            return "box %d from no thread: %r" % (i + 1, line)
        by_tag[tag].append(line)
        if tag == "m":
            main_index.append(i)
    for tag, expected in model["boxes"].items():
        if by_tag[tag] != expected:
            shown = by_tag[tag]
            for j in range(max(len(expected), len(shown))):
                e = expected[j] if j < len(expected) else "(nothing)"
                s = shown[j] if j < len(shown) else "(nothing)"
                if e != s:
                    return "%s's box %d: expected %r, shown %r" % (tag, j + 1, e, s)
    for tag, fence in model["fences"].items():
        last = max((i for i, line in enumerate(boxes) if line.split("\t", 1)[-1].split(" ", 1)[0] == tag),
                   default=-1)
        if last >= 0 and fence < len(main_index) and last > main_index[fence]:
            return "%s showed a box after main saw it end" % tag
    return None


if __name__ == "__main__":
    import sys
    args = sys.argv[1:]
    serial = "--serial" in args
    main_waits = "--main-waits" in args
    args = [a for a in args if a not in ("--serial", "--main-waits")]
    avoid = ""
    if len(args) >= 2 and args[0] == "--avoid":
        avoid, args = args[1], args[2:]
    source, model = generate(args[0] if args else "1", serial, shapes_without(avoid), main_waits)
    sys.stdout.write(source)
    sys.stdout.write("// expected:\n")
    for line in expected_lines(model):
        sys.stdout.write("// " + line + "\n")
