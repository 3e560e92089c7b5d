"""The desktop panel's side of the status item, for the tests.

The application's indicator publishes itself on the session bus as a StatusNotifierItem with a
D-Bus menu (com.canonical.dbusmenu), whether or not a panel shows it. `StatusItem` reads that item
the way a panel does: its icon and label, and its menu as a list of `Entry`, whose items it can
click.
"""

import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
BUS = "org.freedesktop.DBus"


class Entry:
    """One menu item as a panel would draw it."""

    def __init__(self, ident, props):
        self.id = ident
        self.separator = props.get("type") == "separator"
        self.title = props.get("label", "")
        self.enabled = props.get("enabled", True)
        self.checked = props.get("toggle-type") == "checkmark" and props.get("toggle-state") == 1

    def describe(self):
        if self.separator:
            return "---"
        marks = ("✓ " if self.checked else "") + ("" if self.enabled else "(disabled) ")
        return marks + self.title

    def __repr__(self):
        return self.describe()


class StatusItem:
    def __init__(self, bus_address, pid):
        self.pid = pid
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.bus = Gio.DBusConnection.new_for_address_sync(bus_address, flags, None, None)
        self.name = None
        self.path = None

    def close(self):
        self.bus.close_sync(None)

    def _call(self, name, path, interface, method, args=None, reply="(v)", timeout=5000):
        return self.bus.call_sync(name, path, interface, method, args,
                                  GLib.VariantType.new(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, timeout, None).unpack()

    def find(self):
        """The item of the application with process id `pid`; none while it is not published."""
        names = self._call(BUS, "/org/freedesktop/DBus", BUS, "ListNames", reply="(as)")[0]
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                pid = self._call(BUS, "/org/freedesktop/DBus", BUS, "GetConnectionUnixProcessID",
                                 GLib.Variant("(s)", (name,)), reply="(u)")[0]
            except GLib.Error:
                continue
            if pid != self.pid:
                continue
            # The process may hold other connections, some of which answer nothing.
            try:
                xml = self._call(name, "/org/ayatana/NotificationItem",
                                 "org.freedesktop.DBus.Introspectable", "Introspect",
                                 reply="(s)", timeout=1000)[0]
            except GLib.Error:
                continue
            info = Gio.DBusNodeInfo.new_for_xml(xml)
            for node in info.nodes:
                self.name = name
                self.path = "/org/ayatana/NotificationItem/" + node.path
                return True
        return False

    def property(self, key):
        return self._call(self.name, self.path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM_INTERFACE, key)))[0]

    def _menu_path(self):
        return self.property("Menu")

    def menu(self):
        """The menu's items, top to bottom, without the hidden ones."""
        _revision, layout = self._call(self.name, self._menu_path(), MENU_INTERFACE, "GetLayout",
                                       GLib.Variant("(iias)", (0, -1, [])),
                                       reply="(u(ia{sv}av))")
        _root, _props, children = layout
        entries = []
        for child in children:
            ident, props, _grandchildren = child
            if props.get("visible", True):
                entries.append(Entry(ident, props))
        return entries

    def click(self, title):
        """Clicks the menu item titled `title`, as a panel does when the user chooses it."""
        entries = [e for e in self.menu() if not e.separator and e.title == title]
        if not entries:
            raise LookupError(f"no menu item {title!r} in {self.menu()}")
        self._call(self.name, self._menu_path(), MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (entries[0].id, "clicked", GLib.Variant("i", 0),
                                           int(time.time()) & 0xFFFFFFFF)),
                   reply=None)
