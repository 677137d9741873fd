"""The libraries a set of programs loads, directly and through each other."""


class ClosureError(Exception):
    pass


def library_closure(needed, bring, max_depth=20):
    """Returns every library reached from the sonames in `needed`, level by
    level (each level in name order): the programs' own needs first, then
    what those libraries need that no earlier level brought.

    `bring(sonames)` makes one level's new libraries available and returns
    {soname: [sonames it needs]} for each. Raises ClosureError when the
    chain is deeper than `max_depth`, a guard against a runaway lookup."""
    seen = set()
    order = []
    pending = sorted(set(needed))
    depth = 0
    while pending:
        depth += 1
        if depth > max_depth:
            raise ClosureError(f"libraries nested more than {max_depth} deep")
        seen.update(pending)
        order.extend(pending)
        needs = bring(list(pending))
        pending = sorted({n for s in pending for n in needs[s]} - seen)
    return order
