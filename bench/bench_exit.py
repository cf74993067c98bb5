"""How often a program ends with a crash while its daemon threads are busy: ours against a peer, side by side.

Each program starts sixteen daemon threads (ours: feature reads, grabs, conversions and still saves through the
module; also three threads saving the camera's description, and node callbacks that spin; the peer: sleeps,
compression and hashing, without the module) and ends 0.2 s later, with and without a slow exit handler
registered before anything else. The two run in turns, so a busy machine loads both alike. Reported: the runs
a signal ended, ours and the peer's, and their ratio. Goal: ours no more often than the peer's.

Run: .venv/bin/python bench/bench_exit.py [runs]
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from exit_programs import crashes, outcomes, program  # noqa: E402

OURS = ["busy", "save_xml_file", "spinning node callbacks"]


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    for slow in (None, 0.5):
        for name in OURS:
            ours, peer = outcomes([program(name, slow), program("peer", slow)], runs)
            a, b = len(crashes(ours)), len(crashes(peer))
            ratio = f"{a / b:.2f}" if b else ("1.00" if a == 0 else "inf")
            handler = f"a {slow} s exit handler" if slow is not None else "no exit handler"
            print(f"{name:24s} {handler:20s} crashed {a:3d}/{runs}   peer {b:3d}/{runs}   ratio {ratio} (goal <= 1)")


if __name__ == "__main__":
    main()
