#!/usr/bin/python3
"""The README's walk-through, driven as a screen reader user drives it: through the
accessibility tree (AT-SPI) only, never by coordinates or widget names. Log in, dock, prepare
the handheld for an inventory, scan, dock again, read the scanned items, import.
Along the way every control on screen must have a role and a name a screen reader can say.

Runs the program on a virtual display in a D-Bus session of its own:
    walkthrough.py --bin BUILD/bin --work FOLDER
Exit 77 (skipped) when the accessibility stack is not installed."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if not args.inside:
        return outside(args)
    return inside(args)


def outside(args):
    """Starts a D-Bus session and a virtual display, and runs the walk-through inside them."""
    for tool in ("dbus-run-session", "Xvfb"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed", file=sys.stderr)
            return SKIP
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        print("skipped: python3-pyatspi is not installed", file=sys.stderr)
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    # Xvfb picks a free display and writes its number once it accepts clients.
    read_end, write_end = os.pipe()
    xvfb_log = open(os.path.join(args.work, "xvfb.log"), "w")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-noreset", "-nolisten", "tcp"], stdout=xvfb_log, stderr=subprocess.STDOUT,
                            pass_fds=(write_end,))
    os.close(write_end)
    try:
        with os.fdopen(read_end) as numbers:
            display = numbers.readline().strip()
        if not display:
            raise AssertionError("the virtual display did not start: " +
                                 open(os.path.join(args.work, "xvfb.log")).read())
        env = dict(os.environ, DISPLAY=f":{display}")
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        cmd = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
               "--bin", args.bin, "--work", args.work, "--inside"]
        return subprocess.run(cmd, env=env, timeout=240).returncode
    finally:
        xvfb.terminate()
        xvfb.wait()


def wait_for(predicate, seconds, what):
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


# ---------------------------------------------------------------------------------------------
# Inside the session: the accessibility tree only.

# Roles a screen reader must be able to name.
NAMED_ROLES = {"push button", "toggle button", "check box", "radio button", "text", "password text",
               "combo box", "table", "tree table", "list", "page tab", "menu item", "spin button",
               "slider", "progress bar"}


def describe(acc, depth=0):
    lines = []
    try:
        showing = acc.getState().contains(pyatspi.STATE_SHOWING)
        if showing:
            lines.append("  " * depth + f"[{acc.getRoleName()}] {acc.name!r}")
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None and depth < 14:
                lines.extend(describe(child, depth + 1))
    except Exception as error:  # a widget that went away meanwhile
        lines.append("  " * depth + f"<gone: {error}>")
    return lines


def walk(acc, depth=0):
    """Every showing descendant of acc; table cells are left to the table."""
    try:
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is None:
                continue
            if not child.getState().contains(pyatspi.STATE_SHOWING):
                continue
            yield child
            if child.getRoleName() not in ("table", "tree table") and depth < 14:
                yield from walk(child, depth + 1)
    except Exception:
        return


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Varrowby":
            return app
    return None


def windows():
    app = program()
    if app is None:
        return []
    return [app.getChildAtIndex(i) for i in range(app.childCount) if app.getChildAtIndex(i)]


def window(title_part, seconds=30):
    def found():
        for w in windows():
            try:
                if title_part in w.name and w.getState().contains(pyatspi.STATE_SHOWING):
                    return w
            except Exception:
                pass
        return None
    try:
        return wait_for(found, seconds, f"a window titled ...{title_part}...")
    except AssertionError:
        dump_all()
        raise


def control(root, role, name=None, seconds=15, contains=None):
    def found():
        for acc in walk(root):
            try:
                if acc.getRoleName() != role:
                    continue
                if name is not None and acc.name != name:
                    continue
                if contains is not None and contains not in acc.name:
                    continue
                return acc
            except Exception:
                continue
        return None
    try:
        return wait_for(found, seconds, f"[{role}] {name or contains or ''}")
    except AssertionError:
        dump_all()
        raise


def dump_all():
    for w in windows():
        print("\n".join(describe(w)), file=sys.stderr)


def press(button, opens_question=False):
    """Presses the button through its action. A button that opens a modal question answers
    the call only when the question is answered, so then the call is not waited for."""
    assert button.getState().contains(pyatspi.STATE_ENABLED), f"{button.name} is disabled"
    action = button.queryAction()
    if not opens_question:
        action.doAction(0)
        return
    from gi.repository import Atspi, GLib
    Atspi.set_timeout(1000, -1)
    try:
        action.doAction(0)
    except GLib.GError as error:
        if "reply" not in str(error):
            raise
    finally:
        Atspi.set_timeout(25000, -1)


def answer(title_part, button_name):
    """Answers the question or message a window shows, as a screen reader user reads it."""
    box = message_box(title_part)
    text = " ".join(acc.name for acc in walk(box) if acc.getRoleName() == "label")
    press(control(box, "push button", button_name))
    return text


def message_box(text_part, seconds=30):
    def found():
        for w in windows():
            try:
                if not w.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                if w.getRoleName() not in ("alert", "dialog"):
                    continue
                labels = " ".join(acc.name for acc in walk(w) if acc.getRoleName() == "label")
                if text_part in labels or text_part in w.name:
                    return w
            except Exception:
                continue
        return None
    try:
        return wait_for(found, seconds, f"a message saying ...{text_part}...")
    except AssertionError:
        dump_all()
        raise


def rows(table):
    t = table.queryTable()
    result = []
    for r in range(t.nRows):
        cells = []
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            cells.append(cell.name if cell is not None else "")
        result.append(cells)
    return result


def headers(table):
    t = table.queryTable()
    out = []
    for c in range(t.nColumns):
        h = t.getColumnHeader(c)
        out.append(h.name if h is not None else t.getColumnDescription(c))
    return out


def nameless(root):
    missing = []
    for acc in walk(root):
        try:
            if acc.getRoleName() in NAMED_ROLES and not acc.name.strip():
                missing.append(f"[{acc.getRoleName()}] in {acc.parent.getRoleName()} "
                               f"{acc.parent.name!r}")
        except Exception:
            continue
    return missing


def inside(args):
    global pyatspi
    import pyatspi
    work = os.path.abspath(args.work)
    bin_dir = os.path.abspath(args.bin)
    demo = os.path.join(work, "demo")
    env = dict(os.environ, VARROWBY_HANDHELD_ROOT=os.path.join(work, "handheld"),
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               HOME=os.path.join(work, "home"), XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
    os.makedirs(env["HOME"], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    for key in ("VARROWBY_HANDHELD", "VARROWBY_HANDHELD_FOLDER"):
        env.pop(key, None)

    def tool(*argv):
        return subprocess.run([os.path.join(bin_dir, argv[0]), *argv[1:]], env=env, check=True,
                              capture_output=True, text=True).stdout

    tool("varrowby-db", "demo", demo, "--items", "300", "--hash-cost", "min")
    tool("handheld-sim", "undock")
    tool("handheld-sim", "install")
    connection = f"Provider=Varrowby.Embedded;Data Source={demo};Initial Catalog=EVIDENCE"

    def sql_rows(statement):
        out = tool("varrowby-db", "sql", connection, statement)
        return [line.split() for line in out.splitlines()[2:] if line.strip() and
                not line.startswith("(")]

    location = sql_rows("SELECT TOP 1 LOCNO FROM EVP_PRP WHERE CUSTODY = 1 AND ARCHIVE = 0 "
                        "GROUP BY LOCNO ORDER BY COUNT(*) DESC, LOCNO")[0][0]
    here = [r[0] for r in sql_rows(f"SELECT TOP 3 EVPNO FROM EVP_PRP WHERE LOCNO = {location} "
                                   "AND CUSTODY = 1 AND ARCHIVE = 0 ORDER BY EVPNO")]
    assert len(here) == 3, here

    log = open(os.path.join(work, "program.log"), "w")
    varrowby = subprocess.Popen([os.path.join(bin_dir, "varrowby")], cwd=demo, env=env,
                                stdout=log, stderr=subprocess.STDOUT)
    try:
        walkthrough(tool, sql_rows, location, here)
    except BaseException:
        log.flush()
        print(open(os.path.join(work, "program.log")).read(), file=sys.stderr)
        raise
    finally:
        varrowby.terminate()
        try:
            varrowby.wait(10)
        except subprocess.TimeoutExpired:
            varrowby.kill()
    print("passed")
    return 0


def walkthrough(tool, sql_rows, location, here):
    problems = []

    # 1. The login dialog, read and filled in by its labels.
    login = window("Login")
    problems += nameless(login)
    control(login, "text", "User Name:").queryEditableText().setTextContents("CUSTODIAN")
    control(login, "password text", "Password:").queryEditableText().setTextContents(
        "Evidence2024")
    press(control(login, "push button", "Login"))

    main_window = window("Varrowby")
    wait_for(lambda: not any("Login" in w.name and w.getState().contains(pyatspi.STATE_SHOWING)
                             for w in windows()), 30, "the login dialog to close")
    problems += nameless(main_window)

    # 2. Dock the handheld; the window says it is there.
    tool("handheld-sim", "dock")
    control(main_window, "label", contains="is installed on", seconds=30)

    # 3. Pick the inventory in the grid by what it says, and prepare the handheld for it.
    inventories = control(main_window, "table", "Open Inventories")
    index = [r[0] for r in rows(inventories)].index("2025 annual full inventory")
    inventories.queryTable().addRowSelection(index)
    press(control(main_window, "push button", "Prepare"))
    control(main_window, "label", contains="Scanning Inventory: 2025 annual full inventory")

    # 4. Out of the cradle to scan three items where they belong and one label nobody knows,
    #    then back: the window reads the scans.
    tool("handheld-sim", "undock")
    control(main_window, "label", contains="No connection", seconds=30)
    tool("handheld-sim", "scan", location, *here, "ZZ-NOBODY-KNOWS")
    tool("handheld-sim", "dock")
    control(main_window, "label", contains="4 total, 4 distinct", seconds=30)

    # 5. The scanned items, read row by row as a screen reader reads the grid.
    press(control(main_window, "page tab", "Import scanned items"))
    items = control(main_window, "table", "Scanned Items")
    columns = headers(items)
    status = columns.index("Status")
    grid = wait_for(lambda: rows(items) if len(rows(items)) == 4 else None, 15, "four rows")
    statuses = sorted(r[status] for r in grid)
    assert statuses.count("Match") == 3, (columns, grid)
    unknown = [r for r in grid if r[status] != "Match"]
    assert unknown and unknown[0][status].strip(), ("the unknown scan has no status text", grid)
    problems += nameless(main_window)

    # 6. Import, answering the question by its button.
    press(control(main_window, "push button", "Import"), opens_question=True)
    question = message_box("Import")
    problems += nameless(question)
    press(control(question, "push button", "Yes"), opens_question=True)
    done = message_box("Import successful")
    problems += nameless(done)
    press(control(done, "push button", "OK"))
    stored = {r[0] for r in sql_rows("SELECT Evpno FROM EvidenceInvItems")}
    assert set(here) <= stored, (here, stored)

    if problems:
        raise AssertionError("controls a screen reader cannot name:\n  " + "\n  ".join(problems))


if __name__ == "__main__":
    sys.exit(main())
