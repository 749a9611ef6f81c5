"""The tally the static checks of this folder share: one line per failed
check, "N passed, N failed" at the end."""

_counts = {"passed": 0, "failed": 0}


def check(what, ok):
    if ok:
        _counts["passed"] += 1
    else:
        _counts["failed"] += 1
        print(f"FAIL: {what}")


def summary():
    """Prints the tally; the exit status: 1 when anything failed."""
    print(f"{_counts['passed']} passed, {_counts['failed']} failed")
    return 1 if _counts["failed"] else 0
