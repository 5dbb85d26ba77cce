#!/usr/bin/python3
"""Reads the live Tamsel window over AT-SPI as a screen reader does and checks what it would say.

Usage: accessibility.py PID [X-WINDOW]. Needs a session bus with the accessibility bus started, and the
window shown with two rows in its list. Exits 1 with one line per fault.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

# Roles a screen reader says nothing useful for: a focusable object with one is a stop in the Tab
# order that only says "filler" or "panel".
MEANINGLESS = {pyatspi.ROLE_UNKNOWN, pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL,
               pyatspi.ROLE_REDUNDANT_OBJECT, pyatspi.ROLE_INVALID}
# Objects that take a value typed or chosen: each needs a label relation.
FIELDS = {pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
          pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_PASSWORD_TEXT}
# Their children are rows, cells and menu items, read through the container.
CONTAINERS = {pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST,
              pyatspi.ROLE_TREE, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_MENU_BAR}

faults = []
WINDOW = sys.argv[2] if len(sys.argv) > 2 else None  # the X window, to give it the keyboard


def describe(obj):
    try:
        return f"{obj.getRoleName()} \"{obj.name}\""
    except Exception:  # an object gone meanwhile
        return "(gone)"


def states(obj):
    return obj.getState()


def find_application(pid, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    for child in app:
                        if child.getRole() == pyatspi.ROLE_FRAME and \
                                states(child).contains(pyatspi.STATE_SHOWING):
                            return app, child
            except Exception:
                continue
        time.sleep(0.2)
    return None, None


def walk(obj, found):
    found.append(obj)
    if obj.getRole() in CONTAINERS:
        return
    for child in obj:
        if child is not None:
            walk(child, found)


def focused_of(candidates):
    for obj in candidates:
        try:
            if states(obj).contains(pyatspi.STATE_FOCUSED):
                return obj
        except Exception:
            continue
    return None


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def wait_focus_change(candidates, before, seconds=5.0):
    deadline = time.time() + seconds
    while time.time() < deadline:
        now = focused_of(candidates)
        if now is not None and now != before:
            return now
        time.sleep(0.02)
    return focused_of(candidates)


def focus_list(table):
    """A click on the first row's name gives the list the keyboard (Qt's tables take no
    GrabFocus); the window is made the one that gets the keys first."""
    if WINDOW:
        subprocess.run(["xdotool", "windowactivate", "--sync", WINDOW], check=False,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "windowfocus", "--sync", WINDOW], check=False,
                       stderr=subprocess.DEVNULL)
    cell = table.queryTable().getAccessibleAt(0, 0)
    box = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2),
                    str(box.y + box.height // 2), "click", "1"], check=True)


def popup_after(keys):
    """The names of the items of a popup menu that comes up when the keys are pressed (popups
    are no children of the application: they are seen by the events they send)."""
    shown = []

    def heard(event):
        try:
            if event.source.getRole() == pyatspi.ROLE_POPUP_MENU and event.detail1 == 1:
                shown.append([c.name for c in event.source if c is not None])
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing")
    GLib.timeout_add(100, lambda: key(keys) and False)
    GLib.timeout_add(1500, lambda: pyatspi.Registry.stop() and False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(heard, "object:state-changed:showing")
    return shown[0] if shown else None


def main():
    pid = int(sys.argv[1])
    app, frame = find_application(pid)
    if frame is None:
        print("the window is not on the accessibility bus")
        return 1
    # The list fills on a worker: wait for its two rows.
    table = None
    deadline = time.time() + 20
    while time.time() < deadline:
        objects = []
        walk(frame, objects)
        tables = [o for o in objects if o.getRole() == pyatspi.ROLE_TABLE]
        if tables and tables[0].queryTable().nRows >= 2:
            table = tables[0]
            break
        time.sleep(0.2)
    if table is None:
        print("the list never showed its two rows")
        return 1

    # The resolution's field takes the keyboard once its check box is on: turned on as a screen
    # reader's user does it, so that the field is read too.
    for obj in objects:
        if obj.getRole() == pyatspi.ROLE_CHECK_BOX and obj.name == "Resolution":
            if not states(obj).contains(pyatspi.STATE_CHECKED):
                obj.queryAction().doAction(0)
            break
    else:
        faults.append("no check box named Resolution")
    time.sleep(0.3)
    objects = []
    walk(frame, objects)

    # 1. Every focusable object says what it is and what it is called; fields say their label.
    focusable = []
    for obj in objects:
        s = states(obj)
        if not (s.contains(pyatspi.STATE_FOCUSABLE) and s.contains(pyatspi.STATE_VISIBLE)
                and s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_ENABLED)):
            continue
        focusable.append(obj)
        role = obj.getRole()
        name = obj.name.strip()
        if role in MEANINGLESS:
            faults.append(f"focusable {describe(obj)} has no meaningful role")
        if not name:
            faults.append(f"focusable {obj.getRoleName()} has no name")
        elif name.endswith(":"):
            faults.append(f"{describe(obj)} ends with a colon")
        if role in FIELDS:
            # Labelled by a label of its own, not only by the box around it.
            labels = [r.getTarget(i) for r in obj.getRelationSet()
                      if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                      for i in range(r.getNTargets())]
            if not any(t is not None and t.getRole() == pyatspi.ROLE_LABEL and t.name.strip()
                       for t in labels):
                faults.append(f"{describe(obj)} has no label relation")
    # Images and buttons are named even where they take no keyboard.
    for obj in objects:
        s = states(obj)
        if not s.contains(pyatspi.STATE_SHOWING):
            continue
        if obj.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_IMAGE,
                             pyatspi.ROLE_TOGGLE_BUTTON) and not obj.name.strip():
            faults.append(f"{obj.getRoleName()} without a name")
    # A menu announces only what it offers: no two items of a combo box say the same.
    for combo in (o for o in objects if o.getRole() == pyatspi.ROLE_COMBO_BOX):
        names = []
        for child in combo:
            for item in child if child is not None else []:
                if item is not None:
                    names.append(item.name)
        doubled = sorted({n for n in names if n and names.count(n) > 1})
        if doubled:
            faults.append(f"{describe(combo)} announces {', '.join(doubled)} twice")

    # 2. Tab from the list visits every control once and comes back to the list.
    focus_list(table)
    current = wait_focus_change(focusable, None)
    if current != table:
        faults.append(f"the list was given the keyboard but {describe(current)} has it")
    # Radio buttons of one group are one stop: Tab reaches the chosen one, arrows the others.
    def stop_of(obj):
        if obj.getRole() == pyatspi.ROLE_RADIO_BUTTON:
            return ("radio", obj.parent)
        return obj
    wanted = {stop_of(o) for o in focusable}
    visited = [table]
    for _ in range(len(focusable) + 5):
        key("Tab")
        current = wait_focus_change(focusable, visited[-1])
        if current == visited[-1] and len(visited) == 1:
            # A loaded machine may lose the first key to the window manager still settling
            # the click: once more.
            key("Tab")
            current = wait_focus_change(focusable, visited[-1])
        if current is None or current == visited[-1]:
            focus = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True,
                                   text=True).stdout.strip()
            faults.append(f"Tab did not move on from {describe(visited[-1])} (X focus on "
                          f"window {focus}, the window is {WINDOW})")
            break
        if current == table:
            break
        if current in visited:
            faults.append(f"Tab came to {describe(current)} twice before it came back")
            break
        visited.append(current)
    else:
        faults.append("Tab never came back to the list")
    missed = wanted - {stop_of(o) for o in visited}
    for stop in missed:
        what = f"the radio buttons in {describe(stop[1])}" if isinstance(stop, tuple) \
            else describe(stop)
        faults.append(f"Tab never reached {what}")
    order = [describe(o) for o in visited]
    print("Tab order: " + " → ".join(order))

    # 3. The Menu key and Shift+F10 on the list open its context menu.
    for keys in ("Menu", "shift+F10"):
        focus_list(table)
        wait_focus_change(focusable, None, 0.5)
        items = popup_after(keys)
        if items is None:
            faults.append(f"{keys} on the list opened no context menu")
            continue
        if not any(items):
            faults.append(f"the context menu opened by {keys} has no named items")
        key("Escape")
        time.sleep(0.2)

    for fault in faults:
        print(fault)
    if not faults:
        print(f"{len(focusable)} focusable objects named, fields labelled; Tab visits "
              f"{len(visited)} stops and comes back; Menu and Shift+F10 open the context menu")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
