#!/usr/bin/python3
"""Reads a GTK program's own widgets through the accessibility bus (AT-SPI).

    atspi.py find PID ROLE NAME

prints, as JSON, the first accessible of the program with process id PID whose role and name
match, with its whole subtree (role, name, description, states, value, screen extents), or
null when there is none. The web page's own accessibility tree, which the web view's web
process serves, is not walked: asking a busy web process stalls the walk.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

def describe(node, depth=0):
    out = {
        "role": node.get_role_name(),
        "name": node.get_name() or "",
        "description": node.get_description() or "",
        "states": sorted(
            Atspi.StateType(s).value_nick for s in node.get_state_set().get_states()
        ),
        "children": [],
    }
    value = node.get_value_iface()
    if value is not None:
        out["value"] = value.get_current_value()
    component = node.get_component_iface()
    if component is not None:
        r = component.get_extents(Atspi.CoordType.SCREEN)
        out["extents"] = [r.x, r.y, r.width, r.height]
    if depth < 12:
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                out["children"].append(describe(child, depth + 1))
    return out


def find(node, pid, role, name, depth=0):
    if node.get_role_name() == role and (node.get_name() or "") == name:
        return node
    if depth > 40:
        return None
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        try:
            if child is None or child.get_process_id() != pid:
                continue
        except gi.repository.GLib.Error:
            # A web process that has just died leaves its accessibles behind for a moment.
            continue
        hit = find(child, pid, role, name, depth + 1)
        if hit is not None:
            return hit
    return None


def main():
    _, command, pid, role, name = sys.argv
    if command != "find":
        raise SystemExit(f"unknown command {command}")
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            if app.get_process_id() != int(pid):
                continue
        except gi.repository.GLib.Error:
            continue
        hit = find(app, int(pid), role, name)
        if hit is not None:
            print(json.dumps(describe(hit)))
            return
    print("null")


if __name__ == "__main__":
    main()
