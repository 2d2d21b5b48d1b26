"""Another program that owns sentrel's bus name, org.example.wardkeep.Sentrel, on the
session bus in $DBUS_SESSION_BUS_ADDRESS.

Usage: foreign_name_owner.py MODE FD
MODE silent: owns the name and never answers a call made to it.
MODE answers: answers Activate on sentrel's object path as sentrel would.
Writes "owned" and a newline to file descriptor FD once the name is its own; runs
until killed.
"""

import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.example.wardkeep.Sentrel"
PATH = "/org/example/wardkeep/Sentrel"


class Impostor(dbus.service.Object):
    @dbus.service.method(NAME)
    def Activate(self):
        pass


def main():
    mode, fd = sys.argv[1], int(sys.argv[2])
    answers = mode == "answers"
    if answers:
        DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit("the name is taken already")
    if answers:
        Impostor(bus, PATH)
    os.write(fd, b"owned\n")
    os.close(fd)
    if answers:
        GLib.MainLoop().run()
    else:
        while True:
            signal.pause()


if __name__ == "__main__":
    main()
