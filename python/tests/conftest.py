import os
import sys

# Run from the installed package (PYTHONPATH), or from a build tree's copy.
import tessaro  # noqa: F401

PROGRAM = os.environ.get("TESSARO25", "tessaro25")
