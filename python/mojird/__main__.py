"""python3 -m mojird: the mojird command line built with this package.

The package carries the program the same tree builds, so commands, output,
messages and exit statuses are the command line's own: ``python3 -m mojird
read page.png`` is ``mojird read page.png``.
"""
from __future__ import annotations

import subprocess
import sys
from pathlib import Path
from typing import Optional, Sequence


def program() -> Path:
    """The packaged ``mojird`` program."""
    return Path(__file__).resolve().parent / "bin" / "mojird"


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = sys.argv[1:] if argv is None else list(argv)
    path = program()
    if not path.is_file():
        print(f"mojird: this package was built without the command line ({path} is missing)", file=sys.stderr)
        return 2
    sys.stdout.flush()
    sys.stderr.flush()
    return subprocess.call([str(path), *args])


if __name__ == "__main__":
    sys.exit(main())
