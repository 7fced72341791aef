#!/usr/bin/env python3
"""Proves one lab: its grader fails on the tree as it is (the build in
$TAVRINA_BUILD), and passes on a scratch copy of the tree with the lab's
reference patch applied, of which only the floppy image and the graders'
own programs are built. Then, in the same scratch tree and build (only
what a patch changes is built again), every patch of labs/wrong/<lab>/
must fail the grader and every patch of labs/right/<lab>/ pass it: wrong
solutions kept as proof that the grader catches them, and right ones of
another design as proof that it does not ask for one. A tree that must
fail is graded only up to its first failed check.

With --whole-suite, the reference and every right patch must also pass
the tree's own tests (every test but the labs' proofs) in a full build of
their scratch tree: a patch that the grader likes but that breaks a test
elsewhere (a fuzz target's guard band, a host test of a table it grows)
is no solution to learn from. That takes minutes a patch, so it is not
part of the test command; tools/prove-labs runs it for every lab.

    python3 tests/labs/prove_lab.py 1-pool [--keep] [--whole-suite]
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Never copied into the scratch tree: builds, packages, history.
SKIPPED = {"build", "node_modules", ".git", "__pycache__"}
SUMMARY = re.compile(r"^(\d+) of (\d+) checks passed$", re.MULTILINE)


def tree_files():
    """The tree's files: git's list where there is one (tracked and new,
    never ignored), else every file outside the skipped folders."""
    try:
        listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                cwd=REPOSITORY, capture_output=True, check=True).stdout
        names = [name.decode() for name in listed.split(b"\0") if name]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, subfolders, files in os.walk(REPOSITORY):
            subfolders[:] = [name for name in subfolders if name not in SKIPPED and not name.startswith("build")]
            names += [os.path.relpath(os.path.join(folder, name), REPOSITORY) for name in files]
    # Other build folders (build-debug/, say) are output, whatever git thinks.
    return [name for name in names if os.path.isfile(os.path.join(REPOSITORY, name))
            and not name.split("/")[0].startswith("build") and "node_modules" not in name.split("/")]


def copy_tree(target):
    for name in tree_files():
        destination = os.path.join(target, name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy2(os.path.join(REPOSITORY, name), destination)


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    return result.returncode, result.stdout + result.stderr


def build_image(tree, build):
    """Configures (once) and builds the image and the probes: None, or why not."""
    if not os.path.isfile(os.path.join(build, "Makefile")):
        code, output = run(["cmake", "-S", tree, "-B", build, "-DTAVRINA_TESTS=OFF"])
        if code != 0:
            return output
    code, output = run(["cmake", "--build", build, "--target", "image", "lab_probes", "-j", str(os.cpu_count() or 2)])
    return None if code == 0 else output[-4000:]


def apply_alone(tree, patch):
    """The scratch tree as the copy made it, with patch alone applied
    (git keeps the copy; unchanged files keep their times, so the build
    redoes only what the patch touches): None, or why not."""
    for command in (["git", "checkout", "-q", "--", "."],
                    ["git", "clean", "-qfd", "-e", "build", "-e", "build-suite", "-e", "node_modules"],
                    ["git", "apply", "--whitespace=nowarn", patch]):
        code, output = run(command, cwd=tree)
        if code != 0:
            return output
    return None


def run_whole_suite(tree, name, failures):
    """Every test of the tree but the labs' proofs, in a full build of its
    own beside the image's."""
    build = os.path.join(tree, "build-suite")
    # The browser's tests take the packages the tree installed (npm ci).
    packages = os.path.join(REPOSITORY, "node_modules")
    if os.path.isdir(packages) and not os.path.exists(os.path.join(tree, "node_modules")):
        os.symlink(packages, os.path.join(tree, "node_modules"))
    jobs = str(os.cpu_count() or 2)
    steps = ([] if os.path.isfile(os.path.join(build, "Makefile")) else
             [["cmake", "-S", tree, "-B", build, "-G", "Unix Makefiles"]])
    steps += [["cmake", "--build", build, "-j", jobs],
              ["ctest", "--output-on-failure", "-j", jobs, "-E", r"^labs\."]]
    for command in steps:
        code, output = run(command, cwd=build if command[0] == "ctest" else tree)
        if code != 0:
            if command[0] == "ctest":
                # The failed tests' own output, not the tail of the whole run.
                _, output = run(["ctest", "--rerun-failed", "--output-on-failure"], cwd=build)
            failures.append(f"the tree's own tests fail with {name}:\n{output[-6000:]}")
            return
    print(f"--- the tree's own tests pass with {name}")


def prove_variants(scratch, lab, failures, whole_suite=False):
    """The wrong patches fail the grader, the right ones pass it."""
    build = os.path.join(scratch, "build")
    for kind, must_pass in (("wrong", False), ("right", True)):
        for patch in sorted(glob.glob(os.path.join(REPOSITORY, "labs", kind, lab, "*.patch"))):
            name = os.path.relpath(patch, REPOSITORY)
            problem = apply_alone(scratch, patch) or build_image(scratch, build)
            if problem:
                failures.append(f"{name} does not apply or build:\n{problem}")
                continue
            code, output, summary = grade(scratch, lab, build, must_pass)
            print(f"--- the grader with {name} applied:\n{output}")
            passed = code == 0 and summary is not None and summary.group(1) == summary.group(2)
            if passed != must_pass:
                failures.append(f"the grader {'failed' if must_pass else 'passed'} with {name}")
            elif must_pass and whole_suite:
                run_whole_suite(scratch, name, failures)


def grade(tree, lab, build, must_pass=True):
    """A tree that must fail is graded only up to its first failed check."""
    code, output = run([sys.executable, os.path.join(tree, "labs", lab, "grade.py"), "--build", build]
                       + ([] if must_pass else ["--first-failure"]))
    summary = SUMMARY.search(output)
    return code, output, summary


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("lab")
    parser.add_argument("--keep", action="store_true", help="keep the scratch tree and print where it is")
    parser.add_argument("--whole-suite", action="store_true",
                        help="the reference and the right patches must pass the tree's own tests too (minutes each)")
    arguments = parser.parse_args()
    lab = arguments.lab
    build = os.environ.get("TAVRINA_BUILD") or os.path.join(REPOSITORY, "build")
    patch = os.path.join(REPOSITORY, "labs", "solutions", lab + ".patch")
    failures = []

    code, output, summary = grade(REPOSITORY, lab, build, must_pass=False)
    print(f"--- the grader on the tree as it is ({build}):\n{output}")
    if code != 1 or summary is None or summary.group(1) == summary.group(2):
        failures.append("the grader did not fail on the tree without the reference patch")

    scratch = tempfile.mkdtemp(prefix=f"tavrina-lab-{lab}-")
    try:
        copy_tree(scratch)
        # The copy as it is, for putting it back between the patches.
        for command in (["git", "init", "-q"], ["git", "add", "-A"],
                        ["git", "-c", "user.name=lab", "-c", "user.email=lab@localhost", "commit", "-qm", "copy"]):
            run(command, cwd=scratch)
        problem = apply_alone(scratch, patch)
        if problem:
            failures.append(f"the reference patch does not apply:\n{problem}")
        else:
            scratch_build = os.path.join(scratch, "build")
            problem = build_image(scratch, scratch_build)
            if problem:
                failures.append(f"the patched tree does not build:\n{problem}")
            else:
                code, output, summary = grade(scratch, lab, scratch_build)
                print(f"--- the grader with {os.path.relpath(patch, REPOSITORY)} applied:\n{output}")
                if code != 0 or summary is None or summary.group(1) != summary.group(2):
                    failures.append("the grader did not pass with the reference patch applied")
                elif arguments.whole_suite:
                    run_whole_suite(scratch, os.path.relpath(patch, REPOSITORY), failures)
                prove_variants(scratch, lab, failures, arguments.whole_suite)
    finally:
        if arguments.keep:
            print(f"scratch tree kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(f"FAILED: {failure}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
