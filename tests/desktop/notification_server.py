"""A desktop notification server (org.freedesktop.Notifications) of our own, as
GNOME Shell, Plasma, xfce4-notifyd or dunst run one, on the bus it is given.

It records every Notify call and can be told to emit the signals a real one
emits when the user clicks a notification or closes it. A test drives it over
the same bus, through a second interface:
  org.example.wardkeep.TestNotifications.Calls() -> s
      every Notify call so far, as a JSON list of objects: app_name, replaces_id,
      app_icon, summary, body, actions, hints, expire_timeout, and id (the id
      given back; 0 where the call was never answered)
  org.example.wardkeep.TestNotifications.Invoke(u id, s action_key)
      emits ActionInvoked(id, action_key), then returns
  org.example.wardkeep.TestNotifications.Close(u id, u reason)
      emits NotificationClosed(id, reason), then returns
A signal goes out before the return of the call that asked for it, so a client
of the same bus has received it once the call returns.

Usage: notification_server.py BUS_ADDRESS [--hung]
  --hung  takes every Notify call and never answers it, as a server stuck in its
          loop; the test interface still answers.
Writes "ready" and a newline to standard output once it owns the name.
"""

import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
TEST = "org.example.wardkeep.TestNotifications"


def plain(value):
    if isinstance(value, (dbus.Array, list, tuple, dbus.Struct)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    return str(value)


class Server(dbus.service.Object):
    def __init__(self, bus, hung):
        super().__init__(bus, PATH)
        self.hung = hung
        self.calls = []
        self.shown = set()
        self.last_id = 0
        self.unanswered = []

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout,
               reply, error):
        call = {"app_name": str(app_name), "replaces_id": int(replaces_id), "app_icon": str(app_icon),
                "summary": str(summary), "body": str(body), "actions": plain(actions),
                "hints": plain(hints), "expire_timeout": int(expire_timeout),
                # The type the urgency came as: the notification protocol asks for a byte.
                "urgency_signature": type(hints["urgency"]).__name__ if "urgency" in hints else None,
                "id": 0}
        self.calls.append(call)
        if self.hung:
            self.unanswered.append(reply)  # kept, so the call is never answered
            return
        # As notification servers do: a known id is replaced in place, anything else is new.
        if replaces_id in self.shown:
            call["id"] = int(replaces_id)
        else:
            self.last_id += 1
            call["id"] = self.last_id
            self.shown.add(self.last_id)
        reply(dbus.UInt32(call["id"]))

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "body-markup"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["wardkeep-test", "wardkeep", "1", "1.2"]

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, id):
        if id in self.shown:
            self.Close(id, 3)

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, id, action_key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, id, reason):
        pass

    @dbus.service.method(TEST, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)

    @dbus.service.method(TEST, in_signature="us", out_signature="")
    def Invoke(self, id, action_key):
        self.ActionInvoked(id, action_key)

    @dbus.service.method(TEST, in_signature="uu", out_signature="")
    def Close(self, id, reason):
        self.shown.discard(int(id))
        self.NotificationClosed(id, reason)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    server = Server(bus, "--hung" in sys.argv[2:])
    # Claimed after the object is exported, so whoever sees the name can call it.
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit(f"could not own {NAME}")
    print("ready", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    del server


if __name__ == "__main__":
    main()
