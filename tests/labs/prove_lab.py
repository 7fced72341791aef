#!/usr/bin/env python3
"""Proves one lab: its grader fails on the tree as it is (the build in
$TAVRINA_BUILD), and passes on a scratch copy of the tree with the lab's
reference patch applied, of which only the floppy image is built.

    python3 tests/labs/prove_lab.py 1-pool [--keep]
"""
import argparse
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


def grade(tree, lab, build):
    code, output = run([sys.executable, os.path.join(tree, "labs", lab, "grade.py"), "--build", build])
    summary = SUMMARY.search(output)
    return code, output, summary


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("lab")
    parser.add_argument("--keep", action="store_true", help="keep the scratch tree and print where it is")
    arguments = parser.parse_args()
    lab = arguments.lab
    build = os.environ.get("TAVRINA_BUILD") or os.path.join(REPOSITORY, "build")
    patch = os.path.join(REPOSITORY, "labs", "solutions", lab + ".patch")
    failures = []

    code, output, summary = grade(REPOSITORY, lab, build)
    print(f"--- the grader on the tree as it is ({build}):\n{output}")
    if code != 1 or summary is None or summary.group(1) == summary.group(2):
        failures.append("the grader did not fail on the tree without the reference patch")

    scratch = tempfile.mkdtemp(prefix=f"tavrina-lab-{lab}-")
    try:
        copy_tree(scratch)
        code, output = run(["git", "apply", "--whitespace=nowarn", patch], cwd=scratch)
        if code != 0:
            failures.append(f"the reference patch does not apply:\n{output}")
        else:
            scratch_build = os.path.join(scratch, "build")
            code, output = run(["cmake", "-S", scratch, "-B", scratch_build, "-DTAVRINA_TESTS=OFF"])
            if code == 0:
                code, output = run(["cmake", "--build", scratch_build, "--target", "image",
                                    "-j", str(os.cpu_count() or 2)])
            if code != 0:
                failures.append(f"the patched tree does not build:\n{output[-4000:]}")
            else:
                code, output, summary = grade(scratch, lab, scratch_build)
                print(f"--- the grader with {os.path.relpath(patch, REPOSITORY)} applied:\n{output}")
                if code != 0 or summary is None or summary.group(1) != summary.group(2):
                    failures.append("the grader did not pass with the reference patch applied")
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
