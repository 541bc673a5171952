#!/usr/bin/python3
# The window as a keyboard and mouse user meets it: orvik-sim over
# simulated machines, driven by X key and pointer
# events (xdotool) and read back through its accessibility tree.
#   window_keys.py ORVIK_SIM keys      Tab order, arrow keys, shortcuts and
#                                      the wheel over the clock sliders and
#                                      a drop-down
#   window_keys.py ORVIK_SIM tab       every page walked with Tab: it enters
#                                      the page, reaches each control and
#                                      value row once per round, each with a
#                                      name, and comes round to the page
#                                      list again
#   window_keys.py ORVIK_SIM narrow    every page at 500 px: nothing outside
#                                      the window, no sideways scroll bar,
#                                      a page list no wider than its titles
#                                      and no sentence or name cut;
#                                      at 500 and 1,100 px no two texts that
#                                      show the same, captions on one line
#                                      and cut only where there is no room
# Run under Xvfb and a session bus; the locale is the caller's. Exits 1 with
# the failed checks.
import os
import re
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("python3-pyatspi is not installed (scripts/deps test)")
    sys.exit(77)

# Texts as the window draws them: GTK in this process lays a label's text
# out in the font the label reports.
os.environ["GTK_A11Y"] = "none"
try:
    import gi
    gi.require_version("Gtk", "4.0")
    from gi.repository import Gtk, Pango
except (ImportError, ValueError):
    print("the GTK 4 introspection data (gir1.2-gtk-4.0) is missing")
    sys.exit(77)

failures = []
# Every orvik-sim started: none may outlive the test, or the next program
# of the application's name would only activate it.
started = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return ok


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def wait_for(what, seconds=10.0):
    end = time.monotonic() + seconds
    while True:
        value = what()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


def extents(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    except NotImplementedError:
        return None
    return box.x, box.y, box.width, box.height


def has(node, state):
    return node.getState().contains(state)


class Fonts:
    """Measures texts as the window's labels lay them out."""

    def __init__(self):
        Gtk.init()
        self.label = Gtk.Label()
        self.default = self.label.get_pango_context().get_font_description()

    def font(self, node):
        """The font `node` reports."""
        try:
            attributes = dict(a.split(":", 1) for a in node.queryText().getDefaultAttributes().split(";") if ":" in a)
        except NotImplementedError:
            attributes = {}
        font = self.default.copy()
        # The label reports whole pixels: the default font's 13.33 px read 13.
        size = int(attributes.get("size", "0") or 0)
        if size and size != int(self.default.get_size() / Pango.SCALE):
            font.set_absolute_size(size * Pango.SCALE)
        if attributes.get("weight", "").isdigit():
            font.set_weight(int(attributes["weight"]))
        return font

    def width(self, font, text):
        layout = self.label.create_pango_layout(text)
        layout.set_font_description(font)
        return layout.get_size()[0] / Pango.SCALE

    def lines(self, font, height):
        """How many lines of `font` `height` pixels hold."""
        layout = self.label.create_pango_layout("Xg")
        layout.set_font_description(font)
        return height / max(1, layout.get_pixel_size()[1])

    def shown(self, font, text, width):
        """`text` as a label in `font` shows it in `width` pixels: whole,
        or cut at its end with an ellipsis."""
        if self.width(font, text) <= width + 0.5:
            return text
        low, high = 0, len(text)
        while low < high:
            middle = (low + high + 1) // 2
            if self.width(font, text[:middle] + "\u2026") <= width + 0.5:
                low = middle
            else:
                high = middle - 1
        return text[:low].rstrip() + "\u2026"


def labelled_by(node):
    """The labels that name `node` (a value names itself after its caption)."""
    try:
        relations = node.getRelationSet()
    except Exception:
        return []
    return [r.getTarget(i) for r in relations if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for i in range(r.getNTargets())]


def distinct_rows(fonts, page, where, fixed_values=False):
    """No two different texts of a page show the same, every row caption
    stays on one line, the caption of a value row or the title of a card's
    head is cut only where its value leaves no room, and on a page whose
    values change only with the GPU (`fixed_values`) a value is cut only
    where it has the row's whole width."""
    shown = {}
    captions = []
    for node in walk(page):
        # Read once: a live value may change between two reads.
        text = node.name
        if node.getRoleName() != "label" or not text:
            continue
        box = extents(node)
        if not box or box[2] <= 0 or box[3] <= 0:
            continue
        named_by = labelled_by(node)
        # A value: its name is its text and its caption's.
        if named_by:
            captions.extend((caption, node, text) for caption in named_by)
            continue
        font = fonts.font(node)
        # A paragraph that wraps is not cut.
        if fonts.lines(font, box[3]) >= 1.9:
            shown.setdefault(text, set()).add(text)
            continue
        shown.setdefault(fonts.shown(font, text, box[2]), set()).add(text)
    same = [f"'{text}' ({', '.join(sorted(names))})" for text, names in shown.items() if len(names) > 1]
    check(not same, f"{where}: different texts show the same: {'; '.join(same)}")
    broken = []
    crowded = []
    squeezed = []
    for caption, value, value_name in captions:
        box = extents(caption)
        if not box or box[3] <= 0 or not caption.name:
            continue
        font = fonts.font(caption)
        if fonts.lines(font, box[3]) >= 1.9:
            broken.append(f"'{caption.name}' ({box[3]} px high)")
        value_text = value_name[:-len(caption.name)].strip() if value_name.endswith(caption.name) else value_name
        if fixed_values and caption.parent is not None:
            value_box, row_box = extents(value), extents(caption.parent)
            missing = fonts.width(fonts.font(value), value_text) - value_box[2]
            if missing > 0.5 and value_box[2] < row_box[2] - 1:
                squeezed.append(f"'{value_text}' ({missing:.0f} px missing, {row_box[2] - value_box[2]} px of its row"
                                " beside it)")
        # A value row is one focusable line of caption and value; a graph
        # card's head, not focusable, holds its title and value alone.
        row = caption.parent
        if row is None:
            continue
        focusable = has(row, pyatspi.STATE_FOCUSABLE)
        head = not focusable and row.childCount == 2 and value.parent == row
        if not (focusable or head):
            continue
        missing = fonts.width(font, caption.name) - box[2]
        if head:
            # A head's value keeps the room of a digit more than it shows:
            # a reading that grows by one (past 99 °C) lays nothing out.
            value_text = re.sub(r"\d", r"0\g<0>", value_text, count=1)
        spare = extents(value)[2] - fonts.width(fonts.font(value), value_text)
        if missing > 0.5 and spare >= missing:
            crowded.append(f"'{caption.name}' ({missing:.0f} px missing, {spare:.0f} px spare)")
    check(not broken, f"{where}: captions on more than one line: {', '.join(sorted(set(broken)))}")
    check(not crowded, f"{where}: captions cut with room beside them: {', '.join(sorted(set(crowded)))}")
    check(not squeezed, f"{where}: values cut beside their captions: {', '.join(sorted(set(squeezed)))}")


def cut_texts(fonts, page, where):
    """At 500 px no caption, title or sentence of a page ends in "…": a
    sentence wraps, and an engine's name and a legend entry have the room
    they need. Value rows and cards' heads are judged by distinct_rows; a
    line of statistics is a value with the card's whole width."""
    judged = set()
    for node in walk(page):
        for caption in labelled_by(node):
            row = caption.parent
            if row is not None and (has(row, pyatspi.STATE_FOCUSABLE) or row.childCount == 2):
                judged.add(caption)
    cut = []
    for node in walk(page):
        text = node.name
        if node.getRoleName() != "label" or not text or labelled_by(node) or " \u00b7 " in text:
            continue
        if any(node == caption for caption in judged):
            continue
        box = extents(node)
        if not box or box[2] <= 0 or box[3] <= 0:
            continue
        font = fonts.font(node)
        if fonts.lines(font, box[3]) < 1.9 and fonts.shown(font, text, box[2]) != text:
            cut.append(f"'{fonts.shown(font, text, box[2])}' ({text})")
    check(not cut, f"{where}: texts cut: {'; '.join(cut[:6])}")


class Window:
    # gpus: the simulated machine; monitor: hardware monitoring switched on
    # (the simulated helper, which only root can install).
    def __init__(self, sim, size=None, gpus="a380,i915", monitor=False):
        env = dict(os.environ, GTK_A11Y="atspi", ORVIK_SIM_GPUS=gpus)
        env.pop("NO_AT_BRIDGE", None)
        if size:
            env["ORVIK_SIM_SIZE"] = size
        if monitor:
            env["ORVIK_SIM_AUTHORIZE"] = "1"
        self.process = subprocess.Popen([sim], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        started.append(self.process)
        # The accessibility registry lists the program once its window is up.
        ids = wait_for(lambda: self.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                                            "^Orvik$").split(), 30)
        if not ids:
            sys.exit("orvik-sim shows no window")
        self.window_id = ids[0]
        self.app = wait_for(self._find_app, 30)
        if not self.app:
            sys.exit("orvik-sim does not show up on the accessibility bus")
        self.frame = wait_for(lambda: self.find(self.app, "frame", "Orvik"))
        self.sidebar = wait_for(lambda: self.find(self.frame, "list"))
        # The sidebar's rows take the keyboard focus once the window is up.
        wait_for(lambda: self.focused() is not None and self.shown_page() == "Overview" or
                 self.shown_page() == "Übersicht")

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            # The registry may still list the program of an earlier run.
            try:
                if app is not None and app.name == "orvik-sim" and app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                continue
        return None

    @staticmethod
    def find(root, role, name=None):
        return next((n for n in walk(root)
                     if (role is None or n.getRoleName() == role) and (name is None or n.name == name)), None)

    @staticmethod
    def xdotool(*args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout

    def key(self, *keys):
        self.xdotool("key", "--window", self.window_id, "--delay", "60", *keys)
        time.sleep(0.4)

    def rows(self):
        return [self.sidebar.getChildAtIndex(i) for i in range(self.sidebar.childCount)]

    @staticmethod
    def row_title(row):
        return next((n.name for n in walk(row) if n.getRoleName() == "label"), "")

    def shown_page(self):
        row = next((r for r in self.rows() if has(r, pyatspi.STATE_SELECTED)), None)
        return self.row_title(row) if row else None

    def page(self):
        stack = self.find(self.frame, "panel", self.shown_page())
        return stack

    def focused(self):
        return next((n for n in walk(self.frame) if has(n, pyatspi.STATE_FOCUSED)), None)

    def in_sidebar(self, node):
        return node is not None and any(node == n for n in walk(self.sidebar))

    def in_page(self, node):
        return node is not None and any(node == n for n in walk(self.page()))

    def close(self):
        # Without a window manager, nothing gives the focus back after
        # another window had it.
        self.xdotool("windowfocus", "--sync", self.window_id)
        self.key("ctrl+q")
        check(wait_for(lambda: not self.xdotool("search", "--onlyvisible", "--pid", str(self.process.pid)).split()
                       or self.process.poll() is not None, 20),
              "Ctrl+Q closes the window")
        # The window closed on the keys' press; their release may have
        # gone nowhere, and keys held down would close the next window
        # by autorepeat.
        self.xdotool("keyup", "ctrl+q")
        # The program's own end (its accessibility bridge may wait on the
        # bus) is not what this test is about.
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def keys(sim):
    window = Window(sim)
    check(window.shown_page() == "Overview", f"the window opens on the overview, not {window.shown_page()}")
    check(window.in_sidebar(window.focused()), "the keyboard starts in the page list")

    # Arrow keys move within the page list and show the page they reach.
    window.key("Down", "Down", "Down")
    check(window.shown_page() == "Performance", f"three Down keys show the performance page, not {window.shown_page()}")

    # Tab leaves the page list for the shown page's first control.
    window.key("Tab")
    focus = window.focused()
    check(window.shown_page() == "Performance", f"Tab keeps the page shown, not {window.shown_page()}")
    check(window.in_page(focus), f"Tab from the page list moves into the page, not to {focus and focus.getRoleName()}")
    check(focus is not None and focus.getRoleName() == "slider",
          f"the first control in reading order is the minimum slider, not {focus and focus.getRoleName()}")
    window.key("Tab")
    check(window.focused() is not None and window.focused().getRoleName() == "spin button",
          "the next Tab reaches the minimum's spin button")
    window.key("shift+Tab", "shift+Tab")
    check(window.in_sidebar(window.focused()), "Shift+Tab from the first control returns to the page list")
    check(window.shown_page() == "Performance", "Shift+Tab into the page list changes no page")
    check(not any(has(n, pyatspi.STATE_FOCUSED) and n.getRoleName() == "label" for n in walk(window.frame)),
          "no label takes the focus")

    # The wheel over a slider or spin button without the focus scrolls the
    # page and leaves the clock limits alone.
    page = window.page()
    controls = [n for n in walk(page) if n.getRoleName() in ("slider", "spin button")]
    values = [c.queryValue().currentValue for c in controls]
    for control in controls:
        x, y, w, h = extents(control)
        window.xdotool("mousemove", "--window", window.window_id, str(x + w // 2), str(y + h // 2))
        window.xdotool("click", "--repeat", "3", "--delay", "50", "5")
        time.sleep(0.3)
        window.xdotool("click", "--repeat", "3", "--delay", "50", "4")
        time.sleep(0.3)
    check([c.queryValue().currentValue for c in controls] == values,
          f"the wheel left the clock limits alone: {values} became {[c.queryValue().currentValue for c in controls]}")
    top = extents(controls[0])[1]
    window.xdotool("mousemove", "--window", window.window_id, *map(str, extents(controls[0])[:2]))
    window.xdotool("click", "5")
    time.sleep(0.3)
    check(extents(controls[0])[1] < top, "the wheel over a slider scrolls the page")

    # Page shortcuts.
    window.key("ctrl+Page_Down")
    check(window.shown_page() == "Hardware", f"Ctrl+PageDown shows the next page, not {window.shown_page()}")
    window.key("ctrl+Page_Up", "ctrl+Page_Up")
    check(window.shown_page() == "Processes", f"Ctrl+PageUp shows the page above, not {window.shown_page()}")

    # The same over a drop-down that changes what a page shows: the wheel
    # over the graphs' time range scrolls the monitoring page.
    window.key("ctrl+Page_Up")
    selector = wait_for(lambda: next((n for n in walk(window.page()) if n.getRoleName() == "combo box" and
                                      any(c.name == "60 seconds" for c in walk(n))), None))
    if check(selector is not None, "the monitoring page shows its graphs' time range"):
        x, y, w, h = extents(selector)
        window.xdotool("mousemove", "--window", window.window_id, str(x + w // 2), str(y + h // 2))
        window.xdotool("click", "--repeat", "3", "--delay", "50", "5")
        time.sleep(0.3)
        shown = [c.name for c in walk(selector) if c.getRoleName() == "label" and extents(c)[2] > 0]
        check(shown == ["60 seconds"], f"the wheel left the time range alone, not {shown}")
        check(extents(selector)[1] < y, "the wheel over a drop-down scrolls the page")

    # F1 opens the help, Escape closes it.
    window.key("F1")
    help_frame = wait_for(lambda: window.find(window.app, None, "Orvik - Help"), 5)
    check(help_frame is not None, "F1 opens the help window")
    if help_frame is not None:
        ids = window.xdotool("search", "--onlyvisible", "--name", "^Orvik - Help$").split()
        window.xdotool("key", "--window", ids[0], "Escape")
        check(wait_for(lambda: window.find(window.app, None, "Orvik - Help") is None, 5),
              "Escape closes the help window")
    window.close()


def tab_walk(sim):
    # The Arc A380 beside an integrated GPU: every page has its controls.
    window = Window(sim, "1100x720")
    clicked = []
    for name, page in pages(window, "ctrl+Page_Down"):
        where = f"page {name}"
        # Start from the page list: its selected row.
        if not window.in_sidebar(window.focused()):
            window.key("shift+Tab")
            for _ in range(80):
                if window.in_sidebar(window.focused()):
                    break
                window.key("shift+Tab")
        check(window.in_sidebar(window.focused()), f"{where}: Shift+Tab comes round to the page list")
        reached = []
        back = False
        for _ in range(160):
            xdotool_key = window.xdotool("key", "--window", window.window_id, "Tab")
            del xdotool_key
            time.sleep(0.15)
            focus = wait_for(window.focused, 2)
            if window.in_sidebar(focus):
                back = True
                break
            if window.in_page(focus):
                reached.append(focus)
        # Every focusable row and control shown on the page is a stop.
        shown = [n for n in walk(page) if has(n, pyatspi.STATE_FOCUSABLE) and has(n, pyatspi.STATE_VISIBLE)
                 and has(n, pyatspi.STATE_SENSITIVE) and (labelled_by(n) or n.getRoleName() not in (
                     "scroll pane", "panel", "filler", "list", "table", "tree table"))
                 and (extents(n) or (0, 0, 0, 0))[2] > 0]
        check(reached or not shown, f"{where}: Tab moves from the page list into the page")
        check(back, f"{where}: Tab comes round to the page list ({len(reached)} stops in the page: "
              f"{[(n.getRoleName(), n.name) for n in reached[-6:]]})")
        # Each stop once per round, each with a name a screen reader says.
        unnamed = [f"{n.getRoleName()} in {n.parent and n.parent.getRoleName()} '{n.parent and n.parent.name}'"
                   for n in reached if not (n.name or "").strip() or n.name.startswith("Gtk")]
        check(not unnamed, f"{where}: controls without a name: {unnamed[:8]}")
        # A list is one stop whose rows the arrow keys walk, and a group of
        # radio buttons one stop at its chosen button.
        def one_stop_for_many(n):
            if n.getRoleName() == "table row":
                return True
            parent = n.parent
            return (n.getRoleName() in ("check box", "radio button") and not has(n, pyatspi.STATE_CHECKED)
                    and parent is not None and any(r.parent == parent and has(r, pyatspi.STATE_CHECKED)
                                                   for r in reached))
        missed = [f"{n.getRoleName()} '{n.name}'" for n in shown
                  if not any(n == r for r in reached) and not one_stop_for_many(n)]
        check(not missed, f"{where}: Tab never reaches {len(missed)} of {len(shown)}: {missed[:8]}")
        # A click on a value row focuses it, so that Ctrl+C copies what was
        # clicked; the page list had the focus before.
        height = extents(window.frame)[3]
        rows = [n for n in shown if labelled_by(n) and n.getRoleName() != "combo box"
                and 0 < extents(n)[1] and extents(n)[1] + extents(n)[3] < height - 40]
        if rows:
            row = rows[len(rows) // 2]
            clicked.append(name)
            x, y, w, h = extents(row)
            window.xdotool("mousemove", "--window", window.window_id, str(x + w // 2), str(y + h // 2))
            window.xdotool("click", "1")
            time.sleep(0.3)
            check(wait_for(lambda: window.focused() == row, 2), f"{where}: a click on '{row.name}' focuses it")
            window.key("Escape")
    check(len(clicked) >= 3, f"value rows clicked on the overview, monitoring and hardware pages: {clicked}")
    window.close()


def pages(window, key):
    """Shows each page once, from the shown one on with `key`, and yields
    its name and its accessible."""
    seen = []
    while window.shown_page() not in seen:
        name = window.shown_page()
        seen.append(name)
        yield name, window.page()
        window.key(key)
        wait_for(lambda: window.shown_page() != name, 3)
    check(len(seen) == 7, f"{key} reached every page: {seen}")


def engines_measured(page):
    return any(n.getRoleName() == "label" and n.name.startswith("Render/3D") and extents(n)[2] > 0
               for n in walk(page))


# Left and right of a title in the page list at 500 px together, in pixels:
# the theme gave it 38.
PAGE_LIST_PADDING = 20


def narrow(sim):
    fonts = Fonts()
    # Hardware monitoring gives the engines their rows; only root can
    # install the simulated helper.
    monitor = os.geteuid() == 0
    if not monitor:
        print("not root: the windows run without hardware monitoring")
    # The fixture machines with the most rows: the Arc A380 beside an
    # integrated GPU, and the Arc B580 with its render and media GT; and a
    # laptop's integrated GPU, whose cards name the CPU package.
    for gpus in ("a380,i915", "b580", "meteorlake"):
        window = Window(sim, "500x700", gpus, monitor)
        width, height = extents(window.frame)[2:]
        processes = window.row_title(window.rows()[2])
        # The page list no wider than its longest title and the padding of
        # a row: the page keeps the room.
        titles = [window.row_title(row) for row in window.rows()]
        widest = max(fonts.width(fonts.default, title) for title in titles)
        listed = extents(window.sidebar)[2]
        check(listed <= widest + PAGE_LIST_PADDING,
              f"{gpus}: the page list at 500 px is {listed} px wide, its longest title {widest:.0f} px")
        # Overview, hardware, settings and about: values that change only
        # with the GPU.
        fixed = {window.row_title(window.rows()[i]) for i in (0, 4, 5, 6)}
        for name, page in pages(window, "ctrl+Page_Down"):
            where = f"{gpus}, page {name} at 500 px"
            if monitor and page is not None and name == window.row_title(window.rows()[1]):
                check(wait_for(lambda: engines_measured(window.page()), 15), f"{where}: no engine rows")
            distinct_rows(fonts, page, where, name in fixed)
            cut_texts(fonts, page, where)
            check(extents(window.frame)[3] == height,
                  f"{where} makes the window {extents(window.frame)[3]} px high, not {height}")
            scroller = next((n for n in walk(page) if n.getRoleName() == "scroll pane"), page)
            outside = []
            for node in walk(page):
                box = extents(node)
                # Hidden widgets report no width; list rows of the processes
                # page may run past its right edge and scroll sideways.
                if not box or box[2] <= 0 or name == processes:
                    continue
                if box[0] + box[2] > width + 1:
                    outside.append(f"{node.getRoleName()} '{node.name}' ends at {box[0] + box[2]}")
            check(not outside, f"{where} has controls outside the window (width {width}): {outside[:5]}")
            if scroller is not page and name != processes:
                sideways = [n for n in walk(scroller) if n.getRoleName() == "scroll bar" and extents(n)[2] > extents(n)[3]]
                check(not any(extents(n)[3] > 0 for n in sideways), f"{where} scrolls sideways")
        check(height <= 720, f"the window at 500 px is {height} px high")
        # The same texts with room to spare, the pages in reverse.
        window.xdotool("windowsize", "--sync", window.window_id, "1100", "700")
        time.sleep(0.5)
        for name, page in pages(window, "ctrl+Page_Up"):
            distinct_rows(fonts, page, f"{gpus}, page {name} at 1,100 px", name in fixed)
        window.close()


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("keys", "tab", "narrow"):
        sys.exit(f"usage: {sys.argv[0]} ORVIK_SIM keys|tab|narrow")
    try:
        {"keys": keys, "tab": tab_walk, "narrow": narrow}[sys.argv[2]](sys.argv[1])
    finally:
        for process in started:
            if process.poll() is None:
                process.kill()
                process.wait()
    if failures:
        sys.exit(f"{len(failures)} checks failed")


if __name__ == "__main__":
    main()
