#!/usr/bin/python3
"""A GlobalShortcuts portal backend for the headless Wayland bench, where the wlroots backend has none.

It answers org.freedesktop.impl.portal.GlobalShortcuts for xdg-desktop-portal (listed through a
.portal file, see scripts/wayland-bench.sh) and makes every bound shortcut's preferred trigger a
sway key binding whose command calls back here, so that a real key chord typed into the compositor
(wtype) arrives at the application as the portal's Activated signal, as on a desktop that
implements the interface.

Bindings are made with `swaymsg bindsym`; closing a session unbinds its keys. Bus: the session bus
of the environment. Runs until it is killed.
"""
import subprocess
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.orbellinetest"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.impl.portal.GlobalShortcuts"
SESSION_IFACE = "org.freedesktop.impl.portal.Session"
TEST_IFACE = "org.orbelline.test.Shortcuts"

# Trigger names of the shortcuts specification -> sway's modifier names.
MODIFIERS = {"CTRL": "Ctrl", "ALT": "Mod1", "SHIFT": "Shift", "LOGO": "Mod4"}


def sway_chord(trigger):
    """'CTRL+ALT+r' -> 'Ctrl+Mod1+r'; None for a trigger this backend cannot bind."""
    parts = [p.strip() for p in str(trigger).split("+") if p.strip()]
    if not parts:
        return None
    mods = []
    for p in parts[:-1]:
        m = MODIFIERS.get(p.upper())
        if m is None:
            return None
        mods.append(m)
    key = parts[-1]
    if not key.isalnum():
        return None
    return "+".join(mods + [key.lower()])


def swaymsg(command):
    result = subprocess.run(["swaymsg", command], capture_output=True, text=True)
    if result.returncode != 0:
        print("swaymsg failed:", command, result.stdout, result.stderr, flush=True)
    return result.returncode == 0


class Session(dbus.service.Object):
    def __init__(self, bus, path, backend):
        super().__init__(bus, path)
        self.path = path
        self.backend = backend
        self.chords = []

    @dbus.service.method(SESSION_IFACE, in_signature="", out_signature="")
    def Close(self):
        self.backend.close_session(self.path)

    @dbus.service.signal(SESSION_IFACE, signature="a{sv}")
    def Closed(self, details):
        pass


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus
        self.sessions = {}

    def close_session(self, path):
        session = self.sessions.pop(path, None)
        if session is None:
            return
        for chord in session.chords:
            swaymsg("unbindsym " + chord)
        session.remove_from_connection()

    @dbus.service.method(IFACE, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.sessions[str(session_handle)] = Session(self.bus, session_handle, self)
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(IFACE, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        session = self.sessions.get(str(session_handle))
        if session is None:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        bound = []
        for shortcut_id, props in shortcuts:
            trigger = props.get("preferred_trigger", "")
            chord = sway_chord(trigger)
            described = ""
            if chord is not None:
                command = (
                    "bindsym --no-repeat {chord} exec dbus-send --session --type=method_call "
                    "--dest={name} {path} {iface}.Trigger objpath:{session} string:{sid}"
                ).format(chord=chord, name=BUS_NAME, path=OBJECT_PATH, iface=TEST_IFACE,
                         session=session_handle, sid=shortcut_id)
                if swaymsg(command):
                    session.chords.append(chord)
                    described = str(trigger)
            bound.append(dbus.Struct((shortcut_id, dbus.Dictionary({
                "description": props.get("description", ""),
                "trigger_description": described,
            }, signature="sv")), signature="sa{sv}"))
        results = dbus.Dictionary({"shortcuts": dbus.Array(bound, signature="(sa{sv})")},
                                  signature="sv")
        return dbus.UInt32(0), results

    @dbus.service.method(IFACE, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(TEST_IFACE, in_signature="os", out_signature="")
    def Trigger(self, session_handle, shortcut_id):
        stamp = dbus.UInt64(int(time.monotonic() * 1000))
        empty = dbus.Dictionary({}, signature="sv")
        self.Activated(session_handle, shortcut_id, stamp, empty)
        self.Deactivated(session_handle, shortcut_id, stamp, empty)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == IFACE and prop == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == IFACE:
            return dbus.Dictionary({"version": dbus.UInt32(1)}, signature="sv")
        return dbus.Dictionary({}, signature="sv")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus)
    backend = Backend(bus)
    print("fake GlobalShortcuts backend on", name.get_name(), flush=True)
    GLib.MainLoop().run()
    del backend


if __name__ == "__main__":
    main()
