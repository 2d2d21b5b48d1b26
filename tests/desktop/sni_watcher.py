"""A notification area of the D-Bus kind, as KDE Plasma, the GNOME AppIndicator
extension and Xfce's panel run it: the org.kde.StatusNotifierWatcher that items
register with, and optionally a host (the panel) registered with that watcher.

It records what happens, one JSON object a line, into the file it is given:
  {"event": "ready"}
  {"event": "registered", "service": ..., "sender": ..., "path": ...}
  {"event": "properties", "service": ..., "properties": {...}}   as a host reads them
  {"event": "unregistered", "service": ..., "how": "call" | "name-lost"}

Usage: sni_watcher.py BUS_ADDRESS LOG_FILE [--no-host | --hung]
  --no-host  a watcher whose panel has not registered (yet)
  --hung     a watcher that takes every property read and never answers it
"""

import json
import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
PROPERTIES = "org.freedesktop.DBus.Properties"

# Clients that build their proxy from introspection (Qt's QDBusInterface does)
# see a property only when it is declared here; python-dbus leaves properties out
# of the introspection it makes itself.
INTROSPECTION = f"""<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="xml" type="s" direction="out"/></method>
  </interface>
  <interface name="{PROPERTIES}">
    <method name="Get">
      <arg name="interface" type="s" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface" type="s" direction="in"/><arg name="values" type="a{{sv}}" direction="out"/>
    </method>
  </interface>
  <interface name="{WATCHER}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def plain(value):
    """A D-Bus value as JSON takes it: byte arrays as lists of numbers."""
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


class Watcher(dbus.service.Object):
    def __init__(self, bus, log, host, hung):
        super().__init__(bus, WATCHER_PATH)
        self.bus = bus
        self.log = log
        self.items = {}  # service as registered -> (owner's unique name, object path)
        self.host = host
        self.hung = hung
        self.unanswered = []
        bus.add_signal_receiver(self.name_owner_changed, "NameOwnerChanged", "org.freedesktop.DBus",
                                "org.freedesktop.DBus", "/org/freedesktop/DBus")

    def record(self, **fields):
        self.log.write(json.dumps(fields) + "\n")
        self.log.flush()

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Either a bus name (Qt, KDE) or an object path on the caller's own
        # connection (libappindicator).
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, ITEM_PATH
        self.items[str(service)] = (str(sender), path)
        self.record(event="registered", service=str(service), sender=str(sender), path=path)
        self.StatusNotifierItemRegistered(service)
        if self.host:
            self.read_item(str(service), name, path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.record(event="host", service=str(service))

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v", async_callbacks=("reply", "error"))
    def Get(self, interface, name, reply, error):
        self.record(event="get", name=str(name))
        if self.hung:
            self.unanswered.append(reply)  # kept, so the call is never answered
            return
        reply(self.properties(interface)[name])

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties(interface)

    def properties(self, interface):
        if interface != WATCHER:
            return {}
        return {
            "RegisteredStatusNotifierItems": dbus.Array([f"{owner}{path}" for owner, path in self.items.values()],
                                                        signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    def read_item(self, service, name, path):
        """What a panel does with a new item: read everything it shows."""
        def done(values):
            self.record(event="properties", service=service, properties=plain(values))

        def failed(error):
            self.record(event="properties-failed", service=service, error=str(error))

        self.bus.call_async(name, path, PROPERTIES, "GetAll", "s", (ITEM,), done, failed, timeout=10)

    def name_owner_changed(self, name, old_owner, new_owner):
        if new_owner:
            return
        for service, (sender, _) in list(self.items.items()):
            # A service given as a well-known name goes with that name; one given
            # as a path goes with the connection that registered it.
            if name == service or name == sender:
                del self.items[service]
                self.record(event="unregistered", service=service, how="name-lost", name=str(name))
                self.StatusNotifierItemUnregistered(service)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    address, log_path = sys.argv[1], sys.argv[2]
    host = "--no-host" not in sys.argv[3:]
    hung = "--hung" in sys.argv[3:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    log = open(log_path, "a", buffering=1)
    watcher = Watcher(bus, log, host, hung)
    # Claimed after the object is exported, so whoever sees the name can call it.
    reply = bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit(f"could not own {WATCHER}: reply {reply}")
    if host:
        bus.request_name(f"org.kde.StatusNotifierHost-{os.getpid()}")
    watcher.record(event="ready", host=host)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
