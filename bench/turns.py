"""Timing of ours against a peer in turns, in one process: each round runs every contender once, in
alternating order, so that a slow spell of a shared machine falls on both alike."""
import statistics
import time

ROUNDS = 31


def in_turns(contenders, rounds=ROUNDS, setup=None):
    """contenders: {name: callable}. setup(name), when given, runs untimed before each call. Returns
    {name: (best, median)} in seconds after one untimed warm-up call of each."""
    names = list(contenders)
    for name in names:
        if setup:
            setup(name)
        contenders[name]()
    times = {name: [] for name in names}
    for r in range(rounds):
        for name in names if r % 2 == 0 else reversed(names):
            if setup:
                setup(name)
            start = time.perf_counter()
            contenders[name]()
            times[name].append(time.perf_counter() - start)
    return {name: (min(t), statistics.median(t)) for name, t in times.items()}


def report(what, ours, peer, goal, unit=1e3, unit_name="ms"):
    """One line: both times (best / median), the ratio of medians (and of bests) and whether the goal holds."""
    ratio, best_ratio = ours[1] / peer[1], ours[0] / peer[0]
    verdict = "met" if ratio <= goal else "NOT met"
    print(f"{what:<44} ours {ours[0] * unit:8.3f} / {ours[1] * unit:8.3f} {unit_name}   "
          f"peer {peer[0] * unit:8.3f} / {peer[1] * unit:8.3f} {unit_name}   "
          f"ratio {ratio:5.2f} (best {best_ratio:5.2f})   goal <= {goal}: {verdict}")
    return ratio
