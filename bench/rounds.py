"""The benchmarks' measuring loop: each command once per round, in turn, so that a change in the
machine's load falls on every command alike rather than on the one that ran then; and the
medians of those rounds."""
import statistics


def interleaved(commands, rounds):
    """{key: callable giving seconds}, each run once per round in turn; {key: [seconds]}."""
    times = {key: [] for key in commands}
    for _ in range(rounds):
        for key, run in commands.items():
            times[key].append(run())
    return times


def median_by_key(times):
    """{key: the median of its seconds} of interleaved's {key: [seconds]}."""
    return {key: statistics.median(seconds) for key, seconds in times.items()}
