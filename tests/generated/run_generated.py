#!/usr/bin/env python3
"""Runs generated programs through zrk and compares their message boxes with the
output the generator worked out from the language's rules.

Each program runs twice, with the fused instruction groups (the default) and with
ZRK_FUSION=off; both runs must show exactly the expected boxes and exit with 0. A
program that does not is kept in --out with its expected and shown boxes.

  run_generated.py --zrk build/zrk --seed 1 --programs 40
  run_generated.py --zrk build/zrk --seed 7 --programs 20000 --jobs 6 --out mismatches
  run_generated.py --zrk build/zrk --seed 1 --programs 60 --avoid known

Programs run in batches (--batch, default 20) through one run of zrk each; a batch that
fails is run again program by program to find the ones that fail.

With --growth the programs are long loops of every kind over random bodies
(genprog.growth_program), one program a run: each loop shows a box at pass N and at pass
4N, and the C allocator's bytes in use when each showed (ZRK_MSGBOX_HEAP) must be the same.

  run_generated.py --zrk build/zrk --growth --seed 1 --programs 12

With --threads the programs start script threads (threadprog.py), one program a run: each
runs --virtual-runs times under ZRK_CLOCK=virtual, whose boxes must all be the same, and
--real-runs times under the real clock; every run must exit with 0 and show boxes that
agree with the model (each thread's boxes in order, the main thread's in order, a
thread's boxes before the main box that shows it ended). A long pass by hand:

  run_generated.py --zrk build/zrk --threads --seed 7 --programs 2000 --jobs 4 --out thread-failures

With --threads --serial the same programs call the threads' functions in turn instead of
starting threads, one run each: a check of the model that needs no threads.

With --leak-check every run of zrk (in any of the passes above) keeps its leak check on
(ZRK_LEAK_CHECK=1), and a run that reports lost blocks fails, as one that shows a wrong
box does; the report is kept with the program's output in --out. A long pass by hand:

  run_generated.py --zrk build/zrk --seed 7 --programs 2000 --only view_walks --leak-check --jobs 3 --out leaks
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genprog  # noqa: E402
import threadprog  # noqa: E402

MODES = (("fused", {}), ("unfused", {"ZRK_FUSION": "off"}))
# The first line of what the leak check writes when blocks were lost.
LEAK_REPORT = "ZRK leak check: "


def run_one(zrk, work, name, source, env_extra, timeout, leak_check=False):
    """One run of zrk: its exit status, boxes and printed output. With leak_check the run
    keeps the leak check on, and a run that reports lost blocks has the status
    "lost blocks" whatever it exited with."""
    folder = os.path.join(work, name)
    os.makedirs(os.path.join(folder, "root"), exist_ok=True)
    path = os.path.join(folder, "prog.zrk")
    with open(path, "w") as f:
        f.write(source)
    log = os.path.join(folder, "boxes.log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ)
    env.update({"ZRK_DISPLAY": "headless", "ZRK_CLOCK": "virtual", "ZRK_AUDIO": "null",
                "ZRK_MSGBOX_LOG": log, "ZRK_ROOT": os.path.join(folder, "root"),
                "ZRK_PROGRAM": os.path.join(folder, "zrk")})
    env.pop("ZRK_FUSION", None)
    if leak_check:
        env["ZRK_LEAK_CHECK"] = "1"
    env.update(env_extra)
    try:
        proc = subprocess.run([zrk, "prog.zrk"], cwd=folder, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        status, printed = proc.returncode, proc.stdout.decode("latin-1")
    except subprocess.TimeoutExpired:
        status, printed = "timeout", ""
    if leak_check and LEAK_REPORT in printed:
        status = "lost blocks"
    boxes = []
    if os.path.exists(log):
        with open(log, encoding="latin-1") as f:
            boxes = f.read().splitlines()
    return status, boxes, printed


def run_modes(args, name, source, expected):
    failures = []
    for mode, env in MODES:
        status, boxes, printed = run_one(args.zrk, args.work, "%s-%s" % (name, mode), source, env,
                                         args.timeout, args.leak_check)
        if status != 0 or boxes != expected:
            failures.append((mode, status, boxes, printed))
    return failures


def check(args, batch):
    """One run of zrk holds a batch of programs; when it fails, each of them runs alone,
    and those that fail alone are the ones reported."""
    seed = "%s:%d" % (args.seed, batch)
    try:
        source, expected = genprog.generate_batch(seed, args.batch, features=args.features)
    except Exception as error:  # a fault of the generator: reported, the pass goes on
        return args.batch, [(seed + " (generator: %r)" % error, "", [], [])]
    if not run_modes(args, "b%d" % batch, source, expected):
        return args.batch, []
    failing = []
    for i in range(args.batch):
        one_seed = "%s.%d" % (seed, i)
        one_source, one_expected = genprog.generate(one_seed, features=args.features)
        failures = run_modes(args, "b%d-%d" % (batch, i), one_source, one_expected)
        if failures:
            keep(args, one_seed, one_source, one_expected, failures)
            failing.append((one_seed, one_source, one_expected, failures))
    if not failing:
        # Only together: keep the whole batch.
        failures = run_modes(args, "b%d" % batch, source, expected)
        keep(args, seed, source, expected, failures)
        failing.append((seed + " (batch)", source, expected, failures))
    return args.batch, failing


# The allocator's count (zrk turns glibc's per-thread cache off for it).
GROWTH_ENV = {"ZRK_MSGBOX_HEAP": "1"}


def growth_failure(boxes, expected):
    """Why a growth run failed, or None: the boxes (less their byte counts) must be the
    expected ones, and the two probes of each loop must show the same count."""
    texts = [line.rsplit("\t", 1)[0] for line in boxes]
    if texts != expected:
        return first_difference(expected, texts)
    counts = [line.rsplit("\t", 1)[1] for line in boxes]
    for loop, (name, _, _) in enumerate(genprog.GROWTH_LOOPS):
        at_n, at_4n = counts[2 * loop], counts[2 * loop + 1]
        if at_n != at_4n:
            return "%s loop: %s bytes in use at pass N, %s at pass 4N" % (name, at_n, at_4n)
    return None


def check_growth(args, index):
    seed = "%s:%d" % (args.seed, index)
    source, expected = genprog.growth_program(seed)
    failures = []
    for mode, env in MODES:
        status, boxes, printed = run_one(args.zrk, args.work, "g%d-%s" % (index, mode), source,
                                         dict(env, **GROWTH_ENV), args.timeout, args.leak_check)
        why = "exit status %s" % status if status != 0 else growth_failure(boxes, expected)
        if why:
            failures.append((mode, status, boxes, printed + "\n" + why))
    if failures:
        keep(args, seed, source, expected, failures)
        return 1, [(seed, source, expected, failures)]
    return 1, []


def check_threads(args, index):
    """One thread program: the virtual-clock runs must agree with the model and show
    the same boxes each time; the real-clock runs must agree with the model."""
    seed = "%s:%d" % (args.seed, index)
    source, model = threadprog.generate(seed, serial=args.serial, shapes=args.thread_shapes,
                                        main_waits=args.main_waits)
    failures = []
    first_virtual = None
    runs = [("virtual%d" % i, {"ZRK_CLOCK": "virtual"}) for i in range(args.virtual_runs)]
    runs += [("real%d" % i, {"ZRK_CLOCK": "real"}) for i in range(args.real_runs)]
    if args.serial:
        runs = [("serial", {"ZRK_CLOCK": "virtual"})]
    for mode, env in runs:
        status, boxes, printed = run_one(args.zrk, args.work, "t%d-%s" % (index, mode), source, env, args.timeout,
                                         args.leak_check)
        why = "exit status %s" % status if status != 0 else threadprog.check(model, boxes)
        if not why and args.end_within and mode.startswith("real"):
            # The box log is written as each box shows: its last change is the last box.
            # Under the virtual clock a game loop's frames fill the idle time before the
            # end, which costs wall time by the host's speed.
            log = os.path.join(args.work, "t%d-%s" % (index, mode), "boxes.log")
            late = time.time() - os.path.getmtime(log) if os.path.exists(log) else 0
            if late > args.end_within:
                why = "the run ended %.1f s after its last box" % late
        if not why and mode.startswith("virtual"):
            if first_virtual is None:
                first_virtual = boxes
            elif boxes != first_virtual:
                why = "not the boxes of the first virtual-clock run: " + first_difference(first_virtual, boxes)
        if why:
            failures.append((mode, status, boxes, printed + "\n" + why))
    if failures:
        keep(args, seed, source, threadprog.expected_lines(model), failures)
        return 1, [(seed, source, model, failures)]
    return 1, []


def thread_failure_class(failures):
    """A short name for what went wrong in a thread program's runs, for the counts."""
    whys = [printed.rsplit("\n", 1)[-1] for _, _, _, printed in failures]
    if any("AddressSanitizer" in printed or "runtime error:" in printed for _, _, _, printed in failures):
        return "sanitizer"
    if any(why == "exit status timeout" for why in whys):
        return "hang"
    if any(why == "exit status lost blocks" for why in whys):
        return "lost blocks"
    if any(why.startswith("exit status") for why in whys):
        return "exit status"
    if any(why.startswith("not the boxes of the first") for why in whys) and all(
            why.startswith("not the boxes") for why in whys):
        return "virtual runs differ"
    if any("after its last box" in why for why in whys):
        return "late end"
    if any("showed a box after" in why for why in whys):
        return "box after join"
    if any("total" in why for why in whys):
        return "shared total"
    return "wrong boxes"


def keep(args, seed, source, expected, failures):
    if args.out:
        folder = os.path.join(args.out, "seed-" + seed.replace(":", "-"))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "prog.zrk"), "w") as f:
            f.write(source)
        with open(os.path.join(folder, "prog.expected"), "w") as f:
            f.write("".join(line + "\n" for line in expected))
        for mode, status, boxes, printed in failures:
            with open(os.path.join(folder, "shown-%s.txt" % mode), "w") as f:
                f.write("exit status: %s\n%s" % (status, "".join(line + "\n" for line in boxes)))
                f.write("--- printed:\n" + printed)


def first_difference(expected, boxes):
    for i in range(max(len(expected), len(boxes))):
        e = expected[i] if i < len(expected) else "(nothing)"
        b = boxes[i] if i < len(boxes) else "(nothing)"
        if e != b:
            return "box %d: expected %r, shown %r" % (i + 1, e, b)
    return "same boxes"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zrk", required=True)
    parser.add_argument("--seed", default="1")
    parser.add_argument("--programs", type=int, default=40)
    parser.add_argument("--batch", type=int, default=20, help="programs in one run of zrk")
    parser.add_argument("--first", type=int, default=0, help="index of the first batch")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--out", default="", help="folder that keeps the programs that fail")
    parser.add_argument("--progress", type=int, default=0, help="print the counts every N runs")
    parser.add_argument("--show", type=int, default=3, help="failing programs to describe")
    parser.add_argument("--leak-check", action="store_true",
                        help="runs zrk with ZRK_LEAK_CHECK=1; a run that reports lost blocks fails")
    parser.add_argument("--growth", action="store_true",
                        help="long loops whose bytes in use must not grow (one program a run)")
    parser.add_argument("--threads", action="store_true",
                        help="programs of script threads (threadprog.py), one program a run")
    parser.add_argument("--virtual-runs", type=int, default=3, help="with --threads: runs under the virtual clock")
    parser.add_argument("--real-runs", type=int, default=1, help="with --threads: runs under the real clock")
    parser.add_argument("--serial", action="store_true",
                        help="with --threads: the threads' functions called in turn, no threads, one run "
                             "(a check of the generator's model)")
    parser.add_argument("--main-waits", action="store_true",
                        help="with --threads: main ends in a wait for input while threads run on past its "
                             "last box (threadprog.MAIN_WAITS)")
    parser.add_argument("--end-within", type=float, default=0,
                        help="with --threads: a run under the real clock must end within this many seconds "
                             "of wall time after its last box (0: no limit)")
    parser.add_argument("--avoid", default="",
                        help="shapes to leave out, comma-separated; 'known' leaves out those the "
                             "runtime still gets wrong (%s), 'all' every one" % (", ".join(genprog.KNOWN) or "none now"))
    parser.add_argument("--only", default="",
                        help="the shapes to use alone, comma-separated, less those --avoid names; with "
                             "--threads, shapes of the thread programs (--avoid is not read then)")
    args = parser.parse_args()
    if args.threads:
        # --only names thread shapes here: the core generator's are not used.
        args.features = genprog.FEATURES
        args.thread_shapes = threadprog.shapes_only(args.only) if args.only else threadprog.shapes_without(args.avoid)
    else:
        args.features = (genprog.features_only(args.only, args.avoid, others=threadprog.SHAPES) if args.only
                         else genprog.features_without(args.avoid, others=threadprog.SHAPES))
        args.thread_shapes = threadprog.shapes_without(args.avoid)
    args.zrk = os.path.abspath(args.zrk)
    if args.out:
        args.out = os.path.abspath(args.out)
    args.work = tempfile.mkdtemp(prefix="zrk-generated-")
    started = time.time()
    programs = failed = done = 0
    if args.growth or args.threads:
        args.batch = 1
    batches = (args.programs + args.batch - 1) // args.batch
    work = check_growth if args.growth else check_threads if args.threads else check
    classes = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(work, args, b) for b in range(args.first, args.first + batches)]
            for future in concurrent.futures.as_completed(futures):
                count, failing = future.result()
                programs += count
                done += 1
                if args.progress and done % args.progress == 0:
                    print("... %d programs, %d failed, %.0f s" % (programs, failed + len(failing),
                                                                  time.time() - started), flush=True)
                for seed, source, expected, failures in failing:
                    failed += 1
                    if args.threads:
                        name = thread_failure_class(failures)
                        classes[name] = classes.get(name, 0) + 1
                    if failed > args.show:
                        continue
                    print("FAIL seed %s" % seed)
                    for mode, status, boxes, printed in failures:
                        why = (printed.rsplit("\n", 1)[-1] if args.growth or args.threads
                               else first_difference(expected, boxes))
                        print("  %s: exit %s, %s" % (mode, status, why))
                    if failed == 1 and not args.out:
                        print(source)
    finally:
        shutil.rmtree(args.work, ignore_errors=True)
    if args.threads and args.serial:
        print("%d thread programs, their threads' functions called in turn, in %.0f s"
              % (programs, time.time() - started))
    elif args.threads:
        print("%d thread programs, each run %d times under the virtual clock and %d under the real one, in %.0f s"
              % (programs, args.virtual_runs, args.real_runs, time.time() - started))
    else:
        print("%d programs in %d runs of %d, each run with and without fusion, in %.0f s"
              % (programs, batches, args.batch, time.time() - started))
    print("%d passed, %d failed" % (programs - failed, failed))
    if classes:
        print("failures by class: " + ", ".join("%s %d" % item for item in sorted(classes.items())))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
