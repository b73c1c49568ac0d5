#!/usr/bin/python3
"""A stand-in for the desktop's file manager: owns org.freedesktop.FileManager1 on the
session bus and writes each URI that ShowItems is asked to show to LOG, one a line.

    fake-file-manager.py LOG

Prints "ready" once the name is owned.
"""
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


def main():
    log = sys.argv[1]
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]

    def on_call(conn, sender, path, iface, method, params, invocation):
        uris, _startup = params.unpack()
        with open(log, "a") as f:
            for uri in uris:
                f.write(f"{method} {uri}\n")
        invocation.return_value(None)

    def on_bus(conn, name):
        conn.register_object("/org/freedesktop/FileManager1", info, on_call, None, None)

    def on_name(conn, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
