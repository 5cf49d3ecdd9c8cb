#!/usr/bin/python3
"""What a screen reader learns of the program through AT-SPI.

usage: a11y.py list       every object of the program: role, name, states, value
       a11y.py focused    the focused object: role and name
Exits 2 when the program is not on the accessibility bus.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def program():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "vantorel":
            return app
    return None


def walk(obj, depth=0):
    if obj is None or depth > 40:
        return
    # States and children change under us: always ask the program.
    obj.clear_cache()
    yield obj
    for i in range(obj.get_child_count()):
        yield from walk(obj.get_child_at_index(i), depth + 1)


def describe(obj):
    states = obj.get_state_set()
    flags = [name for name, state in (("showing", Atspi.StateType.SHOWING),
                                      ("focused", Atspi.StateType.FOCUSED),
                                      ("checked", Atspi.StateType.CHECKED))
             if states.contains(state)]
    value = ""
    if obj.get_role() == Atspi.Role.PROGRESS_BAR:
        value = "value=%g" % obj.get_current_value()
    return "\t".join([obj.get_role_name(), obj.get_name() or "", ",".join(flags), value]).rstrip("\t")


def main():
    app = program()
    if app is None:
        sys.exit(2)
    if sys.argv[1] == "list":
        for obj in walk(app):
            print(describe(obj))
    elif sys.argv[1] == "focused":
        found = None
        for obj in walk(app):
            states = obj.get_state_set()
            if states.contains(Atspi.StateType.FOCUSED) and states.contains(Atspi.StateType.SHOWING):
                found = obj  # the innermost focused object wins
        if found is None:
            sys.exit(1)
        print("%s\t%s" % (found.get_role_name(), found.get_name() or ""))


if __name__ == "__main__":
    main()
