#!/usr/bin/env python3
# A drag source as a file manager offers one: a small window whose content, dragged with the
# first button, carries the given URIs as text/uri-list.
#
#   drag-source.py X Y URI...   shows the window with its top left corner at X, Y
#
# Prints "ready" once the window is on screen and "end <ok|failed>" when a drag is over.
import sys

import gi

gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402


def say(text):
    print(text, flush=True)


def main():
    x, y, uris = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    win = Gtk.Window(title='drag source')
    win.set_decorated(False)
    win.set_keep_above(True)
    win.set_default_size(160, 120)
    win.move(x, y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label='%d Dateien' % len(uris)))
    win.add(area)

    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(0)
    area.drag_source_set_target_list(targets)
    area.connect('drag-data-get', lambda _w, _c, data, _i, _t: data.set_uris(uris))
    outcome = {'failed': False}

    def failed(*_):
        outcome['failed'] = True
        return False

    def ended(*_):
        say('end ' + ('failed' if outcome['failed'] else 'ok'))
        outcome['failed'] = False

    area.connect('drag-failed', failed)
    area.connect('drag-end', ended)
    win.connect('destroy', Gtk.main_quit)
    win.connect('map-event', lambda *_: say('ready'))
    win.show_all()
    Gtk.main()


main()
