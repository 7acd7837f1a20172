#!/usr/bin/python3
"""What a screen reader gets of a program over AT-SPI, for the tests.

  atspi.py tree PID                  the program's windows, as JSON
  atspi.py press PID ROLE NAME       does the "Press" action of the first
                                     object with that role and name, and
                                     tells what the program said meanwhile
  atspi.py menus SECONDS             after "ready", the popup menus that
                                     show within the time, as JSON

Each object is {"role", "name", "states", "actions", "children"}; the cells
of a table are given up to a few rows. Events are [type, role, name].
Run with DBUS_SESSION_BUS_ADDRESS of the session whose AT-SPI bus it reads.
"""

import json
import sys

import pyatspi
from gi.repository import GLib

# Enough rows of a table to read what it shows.
TABLE_CHILDREN = 12
# How long the program has to tell what an action changed.
SETTLE_MS = 1000


def role_name(acc):
    """The role's name as AT-SPI has long given it: at-spi2-core 2.52
    (Debian 13) calls a push button "button"; the role itself is the same."""
    if acc.getRole() == pyatspi.ROLE_PUSH_BUTTON:
        return "push button"
    return acc.getRoleName()


def describe(acc, depth=0):
    states = sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())
    try:
        action = acc.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        actions = []
    children = []
    if depth < 8:
        for index, child in enumerate(acc):
            if acc.getRole() == pyatspi.ROLE_TABLE and index >= TABLE_CHILDREN:
                break
            if child is not None:
                children.append(describe(child, depth + 1))
    return {"role": role_name(acc), "name": acc.name, "states": states,
            "actions": actions, "children": children}


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find(acc, role, name):
    if role_name(acc) == role and acc.name == name:
        return acc
    for child in acc:
        if child is not None:
            found = find(child, role, name)
            if found is not None:
                return found
    return None


def listen(types, seconds, then=None):
    """The events of the types within the time, after `then` has run."""
    events = []

    def heard(event):
        source = event.source
        events.append([event.type, role_name(source), source.name])
    for kind in types:
        pyatspi.Registry.registerEventListener(heard, kind)
    if then is not None:
        GLib.idle_add(lambda: then() and False)
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    pyatspi.Registry.start()
    return events


def tree(pid):
    app = application(pid)
    if app is None:
        return 1
    print(json.dumps(describe(app), ensure_ascii=False))
    return 0


def press(pid, role, name):
    app = application(pid)
    target = find(app, role, name) if app is not None else None
    if target is None:
        return 1
    action = target.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        return 1
    events = listen(["object:state-changed", "object:property-change:accessible-name"],
                    SETTLE_MS / 1000, lambda: action.doAction(names.index("Press")))
    print(json.dumps(events, ensure_ascii=False))
    return 0


def menus(seconds):
    shown = []

    def heard(event):
        source = event.source
        if event.detail1 == 1 and source.getRole() == pyatspi.ROLE_POPUP_MENU:
            shown.append(describe(source))
    pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing")
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    print("ready", flush=True)
    pyatspi.Registry.start()
    print(json.dumps(shown, ensure_ascii=False))
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "tree":
        return tree(int(argv[2]))
    if len(argv) == 5 and argv[1] == "press":
        return press(int(argv[2]), argv[3], argv[4])
    if len(argv) == 3 and argv[1] == "menus":
        return menus(float(argv[2]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
