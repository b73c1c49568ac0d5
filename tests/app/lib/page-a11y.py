#!/usr/bin/env python3
# Reads what the program shows through the accessibility bus (AT-SPI), as a screen reader
# does: for each line "dump" on standard input, one JSON line with every node of the
# program's window that has a name or text, in document order, with its screen extents.
#
#   page-a11y.py PID
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

pid = int(sys.argv[1])


def program():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            pass
    return None


def walk(node, out, depth=0):
    if depth > 60:
        return
    try:
        role = node.get_role_name()
        name = node.get_name() or ''
        kinds = node.get_interfaces()
        text = Atspi.Text.get_text(node, 0, -1) if 'Text' in kinds else ''
        box = None
        if 'Component' in kinds and (name or text):
            r = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
            box = [r.x, r.y, r.width, r.height]
        if name or text:
            # Embedded children show as U+FFFC in their parent's text.
            out.append({'role': role, 'name': name, 'text': text.replace('\ufffc', '').strip(),
                        'box': box,
                        'pressed': node.get_state_set().contains(Atspi.StateType.PRESSED)})
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child:
                walk(child, out, depth + 1)
    except gi.repository.GLib.Error:
        pass


for line in sys.stdin:
    if line.strip() != 'dump':
        continue
    app = program()
    nodes = []
    if app:
        app.clear_cache()
        walk(app, nodes)
    print(json.dumps(nodes), flush=True)
