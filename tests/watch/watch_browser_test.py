#!/usr/bin/python3
"""trevolan-watch in a real browser: two doors of the sample BBS with callers on their links,
the page in headless Chromium driven through chromedriver, each screen compared cell by cell with
the screen dump its door writes, keys and a chat typed from the page, and the sysop's token.

Usage: watch_browser_test.py SOURCE-DIR DOOR HOSTFILE-TOOL WATCH-TOOL
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zlib

# Empty when another script borrows from this one.
SOURCE, DOOR, HOSTFILE, WATCH = (sys.argv + [""] * 5)[1:5]
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
TOKEN = "sysop-secret-7f3a9c"
# Screenshots of the page, to look at when a check fails (or to see it at all).
SHOTS = os.environ.get("TREVOLAN_WATCH_SHOTS", tempfile.gettempdir())
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def wait_until(condition, limit=10.0):
    end = time.time() + limit
    while True:
        value = condition()
        if value or time.time() > end:
            return value
        time.sleep(0.05)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Caller:
    """A caller on a door's listen: link, everything it receives kept."""

    def __init__(self, port):
        self.received = b""
        self.lock = threading.Lock()
        self.closed = threading.Event()
        self.sock = wait_until(lambda: self._connect(port))
        threading.Thread(target=self._pump, daemon=True).start()

    @staticmethod
    def _connect(port):
        try:
            return socket.create_connection(("127.0.0.1", port))
        except OSError:
            return None

    def _pump(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.closed.set()
                return
            with self.lock:
                self.received += data

    def mark(self):
        with self.lock:
            return len(self.received)

    def wait_for(self, text, since=0, limit=10.0):
        needle = text.encode("cp437")
        return wait_until(lambda: needle in self.received[since:], limit)

    def hang_up(self):
        self.sock.close()


class Door:
    def __init__(self, root, number, sockets):
        self.dir = os.path.join(root, "node%d" % number)
        subprocess.run([os.path.join(SOURCE, "demo", "make-node"), HOSTFILE, self.dir, "38400"],
                       check=True, stdout=subprocess.DEVNULL)
        self.port = free_port()
        self.socket = os.path.join(sockets, "node%d.sock" % number)
        self.process = subprocess.Popen(
            [DOOR, "--local=none", "--delay-unit=2", "--log=door.log",
             "--link=listen:127.0.0.1:%d" % self.port, "--sysop-socket=" + self.socket,
             "--screen-dump=screen.txt"],
            cwd=self.dir, env={"RA": self.dir, "PATH": "/usr/bin:/bin"},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def dump(self):
        """The screen dump: (rows of text, rows of attribute hex)."""
        with open(os.path.join(self.dir, "screen.txt"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        rows = int(lines[0].split()[1].split("x")[1])
        attribute = lines[0].split(" attribute ")[1].split()[0]
        return lines[1:1 + rows], lines[1 + rows:1 + 2 * rows], attribute


class Forwarded:
    """A node of another machine as OpenSSH's forwarding of a Unix socket brings it over: a
    socket here that relays each connection to a door's screen there (a door of our own that
    draws one screen). Its link can drop while the socket here stays; with the far end gone,
    every connection is closed at once, as ssh does when it cannot reach the far socket."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(path)
        self.listener.listen(4)
        self.far_end = True
        self.links = []
        self.tries = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                link, _ = self.listener.accept()
            except OSError:
                return
            self.tries += 1
            if not self.far_end:
                link.close()
                continue
            link.sendall(b"\x1b[0m\x1b[2J\x1b[H\x1b[1;37;44m Node 9 on m2 \x1b[0m")
            self.links.append(link)

    def drop(self):
        self.far_end = False
        for link in self.links:
            link.close()


def attach(path):
    """A monitor of our own on a door's socket, once the door has sent it a screen."""
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    s.settimeout(5)
    first = s.recv(4096)
    if first.startswith(b"\x1b"):
        return s
    s.close()
    return None


def start_watch(sockets, listen, token_file=None):
    args = [WATCH, "--sockets=" + sockets, "--listen=" + listen]
    if token_file:
        args.append("--token-file=" + token_file)
    process = subprocess.Popen(args, stderr=subprocess.PIPE, text=True)
    line = process.stderr.readline()
    port = int(line.split("http://")[1].split("/")[0].rsplit(":", 1)[1]) if "http://" in line else 0
    return process, port, line


def status_of(url, headers=None):
    try:
        with urllib.request.urlopen(urllib.request.Request(url, headers=headers or {})) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def websocket_status(port, headers):
    """The status line of a WebSocket handshake to /ws."""
    s = socket.create_connection(("127.0.0.1", port))
    request = ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n%s\r\n" % (port, "".join(
                   "%s: %s\r\n" % kv for kv in headers.items())))
    s.sendall(request.encode())
    reply = s.recv(4096).decode("latin-1")
    s.close()
    return int(reply.split()[1])


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1400,1000",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="watch-chromium-")]:
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root; as anyone else it stays on.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


# The page's screen of a node, read from xterm.js's buffer: per row, the glyphs and the PC
# attributes as the dump writes them (xterm.js keeps attr as flags << 18 | fg << 9 | bg).
SCREEN_OF = """
function screenOf(node) {
var core = node.term._core, buffer = core.buffer, pc = [0, 4, 2, 6, 1, 5, 3, 7];
var hex = "0123456789ABCDEF", text = [], attrs = [];
for (var y = 0; y < core.rows; y++) {
    var line = buffer.lines.get(buffer.ybase + y), t = "", a = "";
    for (var x = 0; x < core.cols; x++) {
        var cell = line.get(x), attr = cell[0], flags = attr >> 18;
        var fg = (attr >> 9) & 0x1ff, bg = attr & 0x1ff;
        fg = fg === 257 ? 7 : fg; bg = bg === 256 ? 0 : bg;
        var v = pc[fg & 7] | ((flags & 1) || (fg > 7 && fg < 16) ? 8 : 0) | (pc[bg & 7] << 4) |
                (flags & 4 ? 0x80 : 0);
        t += cell[1] === "" ? " " : cell[1];
        a += hex[v >> 4] + hex[v & 15];
    }
    text.push(t); attrs.push(a);
}
return [text, attrs, buffer.x + 1, buffer.y + 1];
}
"""
READ_SCREEN = SCREEN_OF + """
var node = window.trevolanWatch.nodes[arguments[0]];
return node ? screenOf(node) : null;
"""

NODE_IDS = """
var out = {};
Object.keys(window.trevolanWatch.nodes).forEach(function (k) {
    var n = window.trevolanWatch.nodes[k];
    out[n.info.file] = [n.id, n.tile.innerText];
});
return out;
"""


def after_ctrl_break(screen, attribute):
    """The screen once Ctrl-Break has ended the door: "^C" and a line end at the cursor, in the
    colours in force, the window above the two status rows scrolling when the cursor is at its
    foot."""
    text, attrs, column, row = [list(x) if isinstance(x, list) else x for x in screen]
    window = len(text) - 2
    i = column - 1
    text[row - 1] = text[row - 1][:i] + "^C" + text[row - 1][i + 2:]
    attrs[row - 1] = attrs[row - 1][:2 * i] + attribute * 2 + attrs[row - 1][2 * i + 4:]
    if row == window:
        text[:window] = text[1:window] + [" " * 80]
        attrs[:window] = attrs[1:window] + [attribute * 80]
    return text, attrs


def visible(text, attrs):
    """The colours one sees: a blank shows its background alone (an erase may leave another
    foreground, bright or blink behind it)."""
    out = []
    for row, colours in zip(text, attrs):
        cells = []
        for i, glyph in enumerate(row):
            pair = colours[2 * i:2 * i + 2]
            cells.append("%X-" % (int(pair[0], 16) & 7) if glyph == " " else pair)
        out.append("".join(cells))
    return out


# What the large view shows to the eye, for what only pixels tell (seams between cells).
LARGE_SCREEN = """
var node = window.trevolanWatch.nodes[arguments[0]];
var r = node.tile.querySelector(".screen .xterm-screen").getBoundingClientRect();
var cell = node.term._core.renderer.dimensions;
return [r.left, r.top, cell.actualCellWidth, cell.actualCellHeight];
"""

# The buttons of the large view: {id or hot-key: disabled}.
BUTTONS = """
var out = {};
document.querySelectorAll("#large .bar button").forEach(function (b) {
    out[b.id || b.dataset.hotkey] = b.disabled;
});
return out;
"""

# How a tile shows its node: the notice, whether the screen and a scroll bar can be seen.
TILE_LOOK = """
var node = window.trevolanWatch.nodes[arguments[0]];
var notice = node.tile.querySelector(".busy"), screen = node.tile.querySelector(".screen");
var viewport = node.tile.querySelector(".xterm-viewport");
return [getComputedStyle(notice).display !== "none" ? notice.innerText : "",
        getComputedStyle(screen).visibility, getComputedStyle(viewport).overflowY];
"""


def png_pixels(data):
    """A PNG of 8-bit RGB or RGBA, as Chromium writes screenshots: (width, rows of pixels)."""
    at, chunks, width, height, kind = 8, b"", 0, 0, 0
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        name, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if name == b"IHDR":
            width, height, kind = int.from_bytes(body[:4], "big"), int.from_bytes(
                body[4:8], "big"), body[9]
        elif name == b"IDAT":
            chunks += body
        at += 12 + length
    size = 4 if kind == 6 else 3
    raw, rows, previous = zlib.decompress(chunks), [], bytearray(width * size)
    stride = width * size
    for y in range(height):
        kind_of_filter = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - size] if i >= size else 0
            up, corner = previous[i], previous[i - size] if i >= size else 0
            if kind_of_filter == 1:
                line[i] = (line[i] + left) & 255
            elif kind_of_filter == 2:
                line[i] = (line[i] + up) & 255
            elif kind_of_filter == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind_of_filter == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 255
        rows.append([tuple(line[x * size:x * size + 3]) for x in range(width)])
        previous = line
    return width, rows


def seams_in_row(driver, node_id, row, first_column, last_column):
    """The colours seen along the middle of one row of the large view between two columns: one
    colour for a row of one background, more where seams show between the cells."""
    left, top, cell_w, cell_h = driver.execute_script(LARGE_SCREEN, node_id)
    _, pixels = png_pixels(driver.get_screenshot_as_png())
    y = int(top + (row - 0.5) * cell_h)
    xs = range(int(left + (first_column - 1) * cell_w) + 1, int(left + last_column * cell_w) - 1)
    return {pixels[y][x] for x in xs}


def seam_lines(driver, node_id, rows):
    """The places along the middle of these rows of the large view where one pixel differs from
    its two neighbours, which agree, by more than the eye can miss: the faint line a seam between
    two cells of one colour draws. (A glyph's edge smoothed by a level or two is no seam.)"""
    left, top, cell_w, cell_h = driver.execute_script(LARGE_SCREEN, node_id)
    _, pixels = png_pixels(driver.get_screenshot_as_png())
    found = []
    for row in rows:
        line = pixels[int(top + (row - 0.5) * cell_h)]
        for x in range(int(left) + 1, int(left + 80 * cell_w) - 1):
            if line[x - 1] == line[x + 1] and max(
                    abs(a - b) for a, b in zip(line[x], line[x + 1])) > 8:
                found.append((row, x, line[x]))
    return found


def screen_has(driver, node_id, text):
    screen = driver.execute_script(READ_SCREEN, node_id)
    return screen is not None and any(text in row for row in screen[0])


def main():
    for program in (CHROMIUM, CHROMEDRIVER):
        if not shutil.which(program):
            print("FAILED: %s is missing: scripts/setup installs chromium and chromium-driver"
                  % program)
            return 1
    root = tempfile.mkdtemp(prefix="watch-test-")
    sockets = os.path.join(root, "sockets")
    os.mkdir(sockets)
    token_file = os.path.join(root, "token")
    with open(token_file, "w") as f:
        f.write(TOKEN + "\n")
    doors = [Door(root, 1, sockets), Door(root, 2, sockets)]
    callers = [Caller(d.port) for d in doors]
    for caller in callers:
        check(caller.wait_for("Log off"), "a caller reaches the main menu")

    # A token file others may read is refused at start; without one, a token is made and the
    # address that holds it printed.
    os.chmod(token_file, 0o644)
    refused, _, said = start_watch(sockets, "0.0.0.0:0", token_file)
    check(refused.wait(10) == 1 and "may be read by others" in refused.stderr.read() + said,
          "a token file others may read: refused to start")
    os.chmod(token_file, 0o600)
    watch, port, said = start_watch(sockets, "0.0.0.0:0", token_file)
    check(port > 0, "the watch tool tells its address: " + said)
    base = "http://127.0.0.1:%d" % port
    for path in ("/", "/xterm.js", "/watch.js"):
        check(status_of(base + path) == 401, "no token on " + path + ": 401")
    check(status_of(base + "/", {"Authorization": "Bearer wrong-" + TOKEN}) == 401,
          "a wrong token: 401")
    check(status_of(base + "/", {"Authorization": "Bearer " + TOKEN}) == 200, "the token: 200")
    check(websocket_status(port, {}) == 401, "a WebSocket without the token: 401")
    check(websocket_status(port, {"Cookie": "trevolan-watch=" + TOKEN,
                                  "Origin": "http://elsewhere.example"}) == 403,
          "a WebSocket from another site's page: 403")

    local, local_port, said = start_watch(sockets, "127.0.0.1:0")
    made = said.strip().split("?token=")[-1] if "?token=" in said else "none"
    check(status_of("http://127.0.0.1:%d/" % local_port) == 401, "loopback: the token is needed")
    check(status_of("http://127.0.0.1:%d/" % local_port, {"Authorization": "Bearer " + made})
          == 200, "loopback: the printed token gets in: " + said)
    local.terminate()
    local.wait()

    driver = browser()
    try:
        driver.get(base + "/?token=" + TOKEN)
        ids = wait_until(lambda: (lambda n: n if len(n) == 2 else None)(
            driver.execute_script(NODE_IDS)))
        check(ids is not None, "the nodes appear on the page")
        if not ids:
            return 1
        one, two = ids["node1.sock"][0], ids["node2.sock"][0]
        # A node that starts while the page is open is on it within a second.
        doors.append(Door(root, 3, sockets))
        check(wait_until(lambda: os.path.exists(doors[2].socket)), "node 3 opens its socket")
        check(wait_until(lambda: "node3.sock" in driver.execute_script(NODE_IDS), 1.0),
              "a new node appears within a second")
        callers.append(Caller(doors[2].port))
        check(callers[2].wait_for("Log off"), "node 3's caller reaches the main menu")
        check(driver.current_url == base + "/", "the token leaves the address bar")
        check(wait_until(lambda: screen_has(driver, one, "Log off") and
                         screen_has(driver, two, "Log off")), "both menus on the page")
        tile = wait_until(lambda: (lambda t: t if "Joe Caller" in t and "45 min left" in t
                                   else None)(driver.execute_script(NODE_IDS)["node1.sock"][1]))
        check(tile is not None and "Node 1" in tile,
              "the tile names the node, the caller and the time left as text")

        # Down and Enter on node 1's tile: the lightbar moves and the adverts open.
        tiles = driver.find_elements("css selector", "#nodes .tile")
        tiles[0].click()
        keyboard = driver.find_element("css selector", "#large .xterm-helper-textarea")
        from selenium.webdriver.common.keys import Keys
        mark = callers[0].mark()
        keyboard.send_keys(Keys.ARROW_DOWN)
        keyboard.send_keys(Keys.ENTER)
        check(callers[0].wait_for("The Lighthouse", mark), "Down and Enter reach node 1's door")
        check(b"The Lighthouse" not in callers[1].received, "node 2's caller saw none of it")
        callers[0].sock.sendall(b"\x1b")  # the caller goes back to the main menu
        check(callers[0].wait_for("Log off", mark), "node 1's caller is back in the menu")
        # A minute more from the button: the door's status line says so, and so does the tile.
        driver.find_element("css selector", "button[data-hotkey=time-up]").click()
        check(wait_until(lambda: "46 min left" in
                         driver.execute_script(NODE_IDS)["node1.sock"][1]),
              "Time +1 gives the caller a minute, and the tile shows it")
        driver.find_element("id", "close").click()

        # A chat on node 2 from the hot-key button, and a line typed to its caller.
        tiles = driver.find_elements("css selector", "#nodes .tile")
        tiles[1].click()
        mark = callers[1].mark()
        driver.find_element("css selector", "button[data-hotkey=chat]").click()
        check(callers[1].wait_for("Ctrl + R to re-draw", mark, 15.0), "the chat opens")
        keyboard = driver.find_element("css selector", "#large .xterm-helper-textarea")
        keyboard.send_keys("hello from the sysop")
        check(callers[1].wait_for("hello from the sysop", mark), "the typed line reaches node 2")
        keyboard.send_keys(Keys.ESCAPE)
        check(callers[1].wait_for("Log off", mark), "Esc ends the chat")
        driver.find_element("id", "close").click()
        time.sleep(1.0)  # the callers idle; the status lines settle

        # The large view at a larger font, and no seams between the cells of the status line's
        # grey rows (a fractional cell width draws a faint line at every cell's edge).
        driver.find_elements("css selector", "#nodes .tile")[0].click()
        time.sleep(0.3)
        grey = seams_in_row(driver, one, 25, 50, 80)
        check(grey == {(170, 170, 170)}, "the status line's grey row shows no seams: %r" % grey)
        seams = seam_lines(driver, one, range(2, 6))
        check(not seams, "the logo's blocks join without seams: %r" % seams[:8])
        driver.save_screenshot(os.path.join(SHOTS, "large.png"))

        # Let go of node 1: its keys and hot-keys are off; another monitor may attach; while it
        # holds the node, the tile shows the door's busy line in place of the screen; once it has
        # gone, a click watches the node again.
        check(not any(driver.execute_script(BUTTONS).values()), "a node watched: every button on")
        driver.find_element("id", "let-go").click()
        buttons = wait_until(lambda: (lambda b: b if b["let-go"] else None)(
            driver.execute_script(BUTTONS)))
        check(buttons is not None and all(buttons[k] for k in buttons if k != "close")
              and not buttons["close"], "let go of: every hot-key button off, Close on: %r"
              % buttons)
        driver.save_screenshot(os.path.join(SHOTS, "let-go.png"))
        driver.find_element("id", "close").click()
        monitor = wait_until(lambda: attach(doors[0].socket))
        check(monitor is not None, "let go of, the node takes another monitor")
        driver.find_elements("css selector", "#nodes .tile")[0].click()
        check(wait_until(lambda: "trevolan: busy: another monitor is attached" in
                         driver.execute_script(NODE_IDS)["node1.sock"][1]),
              "the tile shows the door's busy line")
        look = driver.execute_script(TILE_LOOK, one)
        check(look[0].startswith("trevolan: busy: another monitor is attached") and
              look[1] == "hidden" and look[2] == "hidden",
              "busy: the notice in place of the screen, no scroll bar: %r" % look)
        driver.save_screenshot(os.path.join(SHOTS, "busy.png"))
        driver.find_element("id", "close").click()
        monitor.close()
        driver.find_elements("css selector", "#nodes .tile")[0].click()
        check(wait_until(lambda: "busy" not in driver.execute_script(NODE_IDS)["node1.sock"][1]
                         and screen_has(driver, one, "Log off")), "watched again after a click")
        driver.find_element("id", "close").click()
        time.sleep(0.5)

        # A node forwarded from another machine, whose link drops: shown as a node that ended,
        # then gone; its socket, left behind and closing every connection, is no node.
        forwarded = Forwarded(os.path.join(sockets, "m2-node9.sock"))
        check(wait_until(lambda: "m2-node9.sock" in driver.execute_script(NODE_IDS), 3.0),
              "a forwarded node appears")
        tile = driver.execute_script(NODE_IDS).get("m2-node9.sock", [0, ""])[1]
        check("m2 Node 9" in tile, "the forwarded node is named by its machine: %r" % tile)
        forwarded.drop()
        check(wait_until(lambda: "ended: the connection to the door was lost" in
                         driver.execute_script(NODE_IDS).get("m2-node9.sock", [0, ""])[1], 2.0),
              "a forwarded socket that drops shows as a node that ended")
        check(wait_until(lambda: "m2-node9.sock" not in driver.execute_script(NODE_IDS), 8.0),
              "then it goes")
        tries = forwarded.tries
        time.sleep(3.0)
        check("m2-node9.sock" not in driver.execute_script(NODE_IDS),
              "a socket that only closes is no node")
        check(forwarded.tries - tries <= 3, "and it is tried again only now and then: %d in 3 s"
              % (forwarded.tries - tries))
        forwarded.listener.close()
        os.unlink(os.path.join(sockets, "m2-node9.sock"))

        # The page's screens against the doors' own: read, then each door ended at once.
        seen = {n: driver.execute_script(READ_SCREEN, n) for n in (one, two)}
        for door in doors[:2]:
            door.process.send_signal(signal.SIGINT)
        for door in doors[:2]:
            check(door.process.wait(10) == 255, "Ctrl-Break ends a door")
        # An ended node stays a few seconds, saying so, then goes.
        for name in ("node1.sock", "node2.sock"):
            check(wait_until(lambda: "ended: the door has ended" in
                             driver.execute_script(NODE_IDS).get(name, ["", ""])[1], 2.0),
                  name + ": the tile says the door has ended")
        driver.save_screenshot(os.path.join(SHOTS, "ended.png"))
        check(wait_until(lambda: len(driver.execute_script(NODE_IDS)) == 1, 8.0),
              "the ended nodes leave the page after a few seconds")

        # The hang-up button asks first, then ends the call.
        driver.find_elements("css selector", "#nodes .tile")[0].click()
        driver.find_element("css selector", "button[data-hotkey=hang-up]").click()
        alert = driver.switch_to.alert
        check("Hang up" in alert.text, "the hang-up button asks first")
        alert.accept()
        check(doors[2].process.wait(10) == 0, "the hang-up ends the door (exit code 0)")
        check(wait_until(lambda: callers[2].closed.is_set(), 5.0), "the caller's line is hung up")
        check(wait_until(lambda: "ended: hung up from this page" in
                         driver.execute_script(NODE_IDS)["node3.sock"][1], 2.0),
              "the tile says the node was hung up from the page")
        check(all(driver.execute_script(BUTTONS)[k] for k in ("hang-up", "chat", "let-go")),
              "an ended node's buttons are off")
        check(wait_until(lambda: len(driver.execute_script(NODE_IDS)) == 0, 8.0),
              "the last node leaves the page")
        for number, (door, node_id) in enumerate(zip(doors, (one, two)), 1):
            text, attrs, attribute = door.dump()
            page_text, page_attrs = after_ctrl_break(seen[node_id], attribute)
            attrs, page_attrs = visible(text, attrs), visible(page_text, page_attrs)
            for row in range(len(text)):
                check(page_text[row] == text[row],
                      "node %d row %d: page %r, door %r" % (number, row + 1, page_text[row],
                                                            text[row]))
                check(page_attrs[row] == attrs[row],
                      "node %d row %d colours: page %s, door %s" % (number, row + 1,
                                                                    page_attrs[row], attrs[row]))
    finally:
        driver.quit()
        watch.terminate()
        watch.wait()
        for door in doors:
            if door.process.poll() is None:
                os.killpg(door.process.pid, signal.SIGKILL)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    shutil.rmtree(root, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
