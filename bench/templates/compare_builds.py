"""Two builds of template_bench side by side: each case timed by one driver, then the other,
alternating for a number of rounds, so that both see the same load; prints the median time of each
and their ratio (old over new, above 1 when the new build is faster).

Usage: compare_builds.py OLD_DRIVER NEW_DRIVER [--rounds N] [--seconds S] [--only NAME,...]
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
from pathlib import Path

import run_bench

HERE = Path(__file__).resolve().parent


def time_case(driver: Path, entry: dict, workdir: Path, seconds: float) -> dict:
    path = workdir / "compare_manifest.json"
    path.write_text(json.dumps([entry]))
    proc = subprocess.run(
        [str(driver), str(path), str(seconds)], capture_output=True, text=True, check=False
    )
    if proc.returncode != 0:
        sys.exit(f"{driver} failed ({proc.returncode}): {proc.stderr}")
    return json.loads(proc.stdout.splitlines()[0])


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("old", type=Path)
    parser.add_argument("new", type=Path)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=0.1, help="time per batch")
    parser.add_argument("--workdir", type=Path, default=HERE.parents[1] / "build" / "bench-data")
    parser.add_argument("--only", default="")
    args = parser.parse_args()

    manifest = run_bench.generate(args.workdir)
    if args.only:
        wanted = set(args.only.split(","))
        manifest = [m for m in manifest if m["name"] in wanted]
    print(f"{'case':<14}{'old':>11}{'new':>11}{'old/new':>9}{'floor':>11}{'new/floor':>11}")
    for entry in manifest:
        old, new, floor = [], [], []
        for _ in range(args.rounds):
            old.append(time_case(args.old, entry, args.workdir, args.seconds)["ns_per_call"])
            answer = time_case(args.new, entry, args.workdir, args.seconds)
            new.append(answer["ns_per_call"])
            if "hand_written_ns_per_call" in answer:
                floor.append(answer["hand_written_ns_per_call"])
        o, n = statistics.median(old), statistics.median(new)
        f = statistics.median(floor) if floor else None
        floor_text = f"{run_bench.fmt_time(f):>11}{n / f:>10.1f}x" if f else f"{'-':>11}{'-':>11}"
        print(
            f"{entry['name']:<14}{run_bench.fmt_time(o):>11}{run_bench.fmt_time(n):>11}"
            f"{o / n:>8.2f}x{floor_text}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
