#!/usr/bin/python3
# Works a running orvik the way a user does, through its accessibility tree
# on orvik's session bus (English locale):
#   orvik_a11y.py enable-monitoring   shows the page "Monitoring" and presses
#                                     "Enable hardware monitoring"
#   orvik_a11y.py close               closes the main window
# Exits 1 with a message when something is missing.
import sys
import time

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def find_orvik(seconds):
    desktop = pyatspi.Registry.getDesktop(0)
    for _ in range(int(seconds * 5)):
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "orvik":
                return app
        time.sleep(0.2)
    sys.exit("orvik does not show up on the accessibility bus")


def do_action(node, name, what):
    action = node.queryAction()
    actions = [action.getName(i) for i in range(action.nActions)]
    if name not in actions:
        sys.exit(f"{what} has no action '{name}': {actions}")
    action.doAction(actions.index(name))


def enable_monitoring(app):
    sidebar = next((n for n in walk(app) if n.getRoleName() == "list" and n.name == "Sidebar"), None)
    if sidebar is None:
        sys.exit("orvik has no page list")
    # A row's name is the name of the label inside it.
    pages = [next((n.name for n in walk(sidebar.getChildAtIndex(i)) if n.name), "")
             for i in range(sidebar.childCount)]
    if "Monitoring" not in pages:
        sys.exit(f"the page list has no page 'Monitoring': {pages}")
    sidebar.querySelection().selectChild(pages.index("Monitoring"))
    button = next((n for n in walk(app)
                   if n.getRoleName() == "push button" and n.name == "Enable hardware monitoring"), None)
    if button is None:
        sys.exit("orvik has no button 'Enable hardware monitoring'")
    do_action(button, "click", "the button 'Enable hardware monitoring'")
    print("pressed 'Enable hardware monitoring' on the page 'Monitoring'")


def close(app):
    window = next((n for n in walk(app) if n.getRoleName() == "frame"), None)
    if window is None:
        sys.exit("orvik has no main window")
    do_action(window, "window.close", "the main window")
    print("closed the main window")


def main():
    commands = {"enable-monitoring": enable_monitoring, "close": close}
    if len(sys.argv) != 2 or sys.argv[1] not in commands:
        sys.exit(f"usage: {sys.argv[0]} {'|'.join(commands)}")
    commands[sys.argv[1]](find_orvik(30))


if __name__ == "__main__":
    main()
