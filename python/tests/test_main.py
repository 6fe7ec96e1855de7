"""python3 -m mojird recognize writes what the command line writes."""
import glob
import os
import subprocess
import sys

import pytest

import mojird

from conftest import ROOT

IMAGES = sorted(glob.glob(str(ROOT / "examples" / "chars" / "*.png")))[:8] + ["/nonexistent.png"]


def run(args, env=None):
    return subprocess.run(args, capture_output=True, text=True, env=env)


@pytest.mark.parametrize(
    "options",
    [["--format", "text"], ["--format", "tsv", "--mode", "9"], ["--format", "json", "--top", "9"],
     ["--vertical", "--top", "2"], ["--box", "2,2,30,30", "--threshold", "100", "--format", "tsv"]],
)
def test_recognize_mirrors_the_command_line(cli, data_dir, options):
    ours = run([sys.executable, "-m", "mojird", "recognize", "--data", data_dir, *options, *IMAGES])
    theirs = run([cli, "recognize", "--data", data_dir, *options, *IMAGES])
    assert ours.stdout == theirs.stdout
    assert ours.stderr == theirs.stderr
    assert ours.returncode == theirs.returncode == 1  # the missing image


def test_list_file_and_data_from_the_environment(cli, data_dir, tmp_path):
    listing = tmp_path / "list.txt"
    listing.write_text("\n".join(IMAGES[:4]) + "\n")
    env = dict(os.environ, MOJIRD_DATA_DIR=data_dir)
    ours = run([sys.executable, "-m", "mojird", "recognize", "--list", str(listing)], env)
    theirs = run([cli, "recognize", "--list", str(listing)], env)
    assert ours.returncode == theirs.returncode == 0
    assert ours.stdout == theirs.stdout
    assert "4 images" in ours.stderr


EXIT_STATUSES = [
    ("recognize", ["--top", "0", "x.png"], 2),
    ("recognize", ["--mode", "5", "x.png"], 2),
    ("recognize", ["--box", "1,2,3", "x.png"], 2),
    ("recognize", [], 2),
    ("recognize", ["--data", "/nonexistent", "x.png"], 3),
    ("read", ["--dpi", "10", "x.png"], 2),
    ("read", ["--format", "pdf", "x.png"], 2),
    ("read", [], 2),
    ("read", ["/nonexistent.png"], 1),
    ("read", ["--data", "/nonexistent", "x.png"], 3),
]


@pytest.mark.parametrize("command,args,status", EXIT_STATUSES)
def test_exit_statuses_as_the_command_line(cli, data_dir, command, args, status):
    if command == "read" and not mojird.HAVE_PAGE_READER:
        pytest.skip("the package was built without the page reader")
    if "--data" not in args:
        args = ["--data", data_dir, *args]
    assert run([sys.executable, "-m", "mojird", command, *args]).returncode == status
    assert run([cli, command, *args]).returncode == status
