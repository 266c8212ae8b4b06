#!/bin/sh
# The module installed as README says, with Debian's own Python and offline: a venv that sees the
# system's packages (setuptools and wheel come from there), pip install --no-build-isolation; then,
# with no PYTHONPATH, the venv's Python imports it from the venv and writes a frame that the
# inspector reads back.
# usage: venv_install_test.sh SOURCE_DIR QUILLET_INSPECT
set -eu
source=$1 inspect=$2
fail() { echo "FAILED: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# pip builds in the source folder it is given: a copy of its own, at the same relative path.
mkdir -p "$scratch/checkout/sdk"
cp -R "$source/sdk/python" "$scratch/checkout/sdk/python"
rm -rf "$scratch/checkout/sdk/python/build" "$scratch/checkout/sdk/python"/*.egg-info
unset PYTHONPATH
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1

cd "$scratch/checkout"
/usr/bin/python3 -m venv --system-site-packages "$scratch/venv" >"$scratch/venv.txt" 2>&1 ||
  { cat "$scratch/venv.txt" >&2; fail "python3 -m venv --system-site-packages failed (python3-venv)"; }
"$scratch/venv/bin/pip" install --no-build-isolation sdk/python >"$scratch/pip.txt" 2>&1 ||
  { cat "$scratch/pip.txt" >&2; fail "pip install --no-build-isolation sdk/python failed in the venv"; }

cd "$scratch"
channel="{venv-install-$$}"
"$scratch/venv/bin/python" - "$scratch/venv" "$inspect" "$channel" >"$scratch/frame.txt" 2>&1 <<'PYTHON' ||
import os, subprocess, sys
import quillet
venv, inspect, channel = sys.argv[1:]
if not os.path.realpath(quillet.__file__).startswith(os.path.realpath(venv) + os.sep):
    sys.exit("quillet imported from %s, not from the venv" % quillet.__file__)
with quillet.FrameWriter(channel) as writer:
    writer.write(4, 2, bytes(range(32)))
    print(subprocess.run([inspect, channel], capture_output=True, text=True).stdout)
PYTHON
  { cat "$scratch/frame.txt" >&2; fail "the installed module did not write a frame"; }
grep -q '|quillet|4|2|' "$scratch/frame.txt" || { cat "$scratch/frame.txt" >&2; fail "the inspector saw no 4 x 2 frame"; }
echo "installed in a venv with Debian's Python, imported, wrote a frame: ok"
