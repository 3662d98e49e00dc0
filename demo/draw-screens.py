#!/usr/bin/env python3
"""Draws the sample BBS's screens into demo/node/SCREENS: each screen once, as cells of CP437
characters and PC colours, written out as .ANS (ANSI), .AVT (AVATAR) and .ASC (plain text), and
one advert also as .RIP. Run it again after changing a screen; its output is kept in the tree, so
building and running the demo needs no Python."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "node", "SCREENS")

ROWS = 22  # row 23 is the door's banner, 24 and 25 the sysop's status line
COLS = 80

# PC colours
BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = range(8)
DARK, LBLUE, LGREEN, LCYAN, LRED, LMAGENTA, YELLOW, WHITE = range(8, 16)

# CP437 glyphs
SHADE1, SHADE2, SHADE3, BLOCK = "\xb0", "\xb1", "\xb2", "\xdb"
UPPER, LOWER = "\xdf", "\xdc"
H2, V2, TL2, TR2, BL2, BR2 = "\xcd", "\xba", "\xc9", "\xbb", "\xc8", "\xbc"
H1, V1, TL1, TR1, BL1, BR1 = "\xc4", "\xb3", "\xda", "\xbf", "\xc0", "\xd9"
DOT, BULLET, SQUARE = "\xfa", "\xf9", "\xfe"


class Screen:
    def __init__(self, rows=ROWS):
        self.rows = rows
        self.cells = [[(" ", GREY, BLACK) for _ in range(COLS)] for _ in range(rows)]

    def put(self, col, row, text, fg=GREY, bg=BLACK):
        for i, ch in enumerate(text):
            c = col + i
            if 1 <= c <= COLS and 1 <= row <= self.rows:
                self.cells[row - 1][c - 1] = (ch, fg, bg)

    def fill(self, col, row, width, height, ch=" ", fg=GREY, bg=BLACK):
        for r in range(row, row + height):
            self.put(col, r, ch * width, fg, bg)

    def box(self, col, row, width, height, fg, bg=BLACK, double=True, fill_bg=None):
        h, v, tl, tr, bl, br = (H2, V2, TL2, TR2, BL2, BR2) if double else (H1, V1, TL1, TR1, BL1, BR1)
        self.put(col, row, tl + h * (width - 2) + tr, fg, bg)
        for r in range(row + 1, row + height - 1):
            self.put(col, r, v, fg, bg)
            if fill_bg is not None:
                self.put(col + 1, r, " " * (width - 2), GREY, fill_bg)
            self.put(col + width - 1, r, v, fg, bg)
        self.put(col, row + height - 1, bl + h * (width - 2) + br, fg, bg)

    def shadow(self, col, row, width, height):
        """Darkens the cells right of and below a box, as a window's shadow."""
        for r in range(row + 1, row + height + 1):
            for c in (col + width, col + width + 1):
                self._dim(c, r)
        for c in range(col + 2, col + width + 2):
            self._dim(c, row + height)

    def _dim(self, col, row):
        if 1 <= col <= COLS and 1 <= row <= self.rows:
            ch, _, _ = self.cells[row - 1][col - 1]
            self.cells[row - 1][col - 1] = (ch, DARK, BLACK)

    def centre(self, row, text, fg=GREY, bg=BLACK):
        self.put(41 - (len(text) + 1) // 2, row, text, fg, bg)

    def gradient(self, row, fg=BLUE, bg=BLACK):
        ramp = SHADE1 * 6 + SHADE2 * 6 + SHADE3 * 6 + BLOCK * 44 + SHADE3 * 6 + SHADE2 * 6 + SHADE1 * 6
        self.put(1, row, ramp[:COLS], fg, bg)

    # --- writers -------------------------------------------------------------------------------

    def last_used_row(self):
        for r in range(self.rows, 0, -1):
            if any(cell != (" ", GREY, BLACK) for cell in self.cells[r - 1]):
                return r
        return 1

    def ansi(self):
        out = ["\x1b[0m\x1b[2J\x1b[1;1H"]
        fg, bg = GREY, BLACK
        for r in range(1, self.last_used_row() + 1):
            line = self.cells[r - 1]
            end = COLS
            while end > 0 and line[end - 1][0] == " " and line[end - 1][2] == BLACK:
                end -= 1
            for ch, cfg, cbg in line[:end]:
                if ch == " " and cbg == bg:
                    cfg = fg
                if (cfg, cbg) != (fg, bg):
                    codes = ["0"]
                    if cfg > 7:
                        codes.append("1")
                    codes.append(str(30 + [0, 4, 2, 6, 1, 5, 3, 7][cfg & 7]))
                    codes.append(str(40 + [0, 4, 2, 6, 1, 5, 3, 7][cbg & 7]))
                    out.append("\x1b[" + ";".join(codes) + "m")
                    fg, bg = cfg, cbg
                out.append(ch)
            if bg != BLACK:
                out.append("\x1b[0m")
                fg, bg = GREY, BLACK
            if end < COLS:
                out.append("\r\n")
            elif r < self.last_used_row():
                # After the 80th column ANSI.SYS is on the next row and xterm still on this one:
                # a cursor move puts both at the next row's start.
                out.append("\x1b[%d;1H" % (r + 1))
        out.append("\x1b[0m")
        return "".join(out)

    def avatar(self):
        out = ["\x0c"]  # clears the screen and resets the colour to 3
        attr = None
        for r in range(1, self.last_used_row() + 1):
            line = self.cells[r - 1]
            end = COLS
            while end > 0 and line[end - 1][0] == " " and line[end - 1][2] == BLACK:
                end -= 1
            out.append("\x16\x08" + chr(r) + chr(1))
            col = 0
            while col < end:
                ch, cfg, cbg = line[col]
                a = (cbg << 4) | cfg
                if ch == " " and attr is not None and (attr >> 4) == cbg:
                    a = attr
                if a != attr:
                    out.append("\x16\x01" + chr(a))
                    attr = a
                run = 1
                while col + run < end and line[col + run] == line[col] and run < 255:
                    run += 1
                if run >= 4:
                    out.append("\x19" + ch + chr(run))  # AVATAR's repeat: ^Y, the character, count
                else:
                    out.append(ch * run)
                col += run
        out.append("\x16\x01\x07")
        return "".join(out)

    def text(self):
        lines = []
        for r in range(1, self.last_used_row() + 1):
            lines.append("".join(ch for ch, _, _ in self.cells[r - 1]).rstrip())
        return "\r\n".join(lines) + "\r\n"


def save(name, screen, rip=None):
    os.makedirs(OUT, exist_ok=True)
    for ext, data in (("ANS", screen.ansi()), ("AVT", screen.avatar()), ("ASC", screen.text())):
        with open(os.path.join(OUT, name + "." + ext), "wb") as f:
            f.write(data.encode("latin-1"))
    if rip is not None:
        with open(os.path.join(OUT, name + ".RIP"), "wb") as f:
            f.write(rip.encode("latin-1"))


# --- the logo: TREVOLAN in half-block letters, 4 rows high -------------------------------------

LOGO = {
    "T": ["#####", "  #  ", "  #  ", "  #  "],
    "R": ["#### ", "#   #", "#### ", "#  ##"],
    "E": ["#####", "#### ", "#    ", "#####"],
    "V": ["#   #", "#   #", " # # ", "  #  "],
    "O": [" ### ", "#   #", "#   #", " ### "],
    "L": ["#    ", "#    ", "#    ", "#####"],
    "A": [" ### ", "#   #", "#####", "#   #"],
    "N": ["#   #", "##  #", "# # #", "#  ##"],
}


def logo(screen, row, word="TREVOLAN"):
    width = len(word) * 6 - 1
    col = 41 - width // 2
    colours = [LCYAN, LCYAN, CYAN, BLUE]
    for i, letter in enumerate(word):
        glyph = LOGO[letter]
        for r, bits in enumerate(glyph):
            for c, bit in enumerate(bits):
                if bit == "#":
                    screen.put(col + i * 6 + c, row + r, BLOCK, colours[r])


def header(screen, title, colour=YELLOW):
    screen.gradient(1, BLUE)
    screen.centre(1, " " + title + " ", colour, BLUE)
    screen.gradient(ROWS, BLUE)


def keys_hint(screen, row, text):
    screen.centre(row, text, DARK)


# --- the menu backgrounds ---------------------------------------------------------------------

def main_background():
    s = Screen()
    s.gradient(1, BLUE)
    logo(s, 2)
    s.centre(6, "the last stop before the line goes quiet", CYAN)
    s.box(26, 7, 30, 8, LBLUE, double=True)
    s.shadow(26, 7, 30, 8)
    s.put(29, 7, " " + SQUARE + " Main menu " + SQUARE + " ", WHITE)
    s.centre(17, "Up/Down or 8/2 move " + BULLET + " Enter chooses", DARK)
    s.centre(18, "Thanks for calling Nightfall Harbour!", GREY)
    s.gradient(ROWS, BLUE)
    save("MAINBG", s)


def sub_background():
    s = Screen()
    header(s, "INFOS & BULLETINS")
    s.box(27, 7, 28, 6, LGREEN, double=False)
    s.shadow(27, 7, 28, 6)
    s.put(30, 7, " Pick one, Esc: back ", GREEN)
    s.put(10, 15, "Bulletins are written by the sysop team and changed every week.", GREY)
    s.put(10, 16, "Press S while one is shown to stop it.", DARK)
    save("SUBBG", s)


def adverts_background():
    s = Screen()
    header(s, "OTHER BOARDS WORTH A CALL", LMAGENTA)
    s.box(27, 7, 28, 6, MAGENTA, double=True)
    s.shadow(27, 7, 28, 6)
    s.put(30, 7, " Friends of this board ", LMAGENTA)
    s.put(13, 15, "Every board here runs a door of ours. Enter shows its advert.", GREY)
    s.put(13, 16, "Esc goes back.", DARK)
    save("ADSBG", s)


# --- bulletins ----------------------------------------------------------------------------------

def bulletin(name, title, paragraphs, colour=LCYAN):
    s = Screen()
    header(s, title, WHITE)
    s.box(5, 3, 72, 16, colour, double=True, fill_bg=None)
    s.shadow(5, 3, 72, 16)
    row = 5
    for heading, lines in paragraphs:
        s.put(8, row, SQUARE + " " + heading, YELLOW)
        row += 1
        for line in lines:
            s.put(10, row, line, GREY)
            row += 1
        row += 1
    save(name, s)


def bulletins():
    bulletin("RULES", "HOUSE RULES", [
        ("Be kind", ["Every caller here is somebody's friend. Flames go to /dev/null."]),
        ("One node each", ["Please call on one line at a time: others are waiting."]),
        ("Uploads", ["Upload what you may share. The sysop checks every file",
                     "before it reaches the file areas."]),
        ("Time", ["45 minutes a call, 90 a day. The door adds none of its own."]),
    ])
    bulletin("BULL1", "NEW IN THE FILE AREAS", [
        ("Area 3: utilities", ["ZIPFIX 2.1   repairs archives with bad headers",
                               "TERMLITE    a small terminal with ANSI and AVATAR"]),
        ("Area 7: text files", ["The FidoNet nodelist of this week, and a guide to",
                                "writing your own log-off screens."]),
        ("Area 9: games", ["Three new door games; ask the sysop to add them."]),
    ], LGREEN)
    bulletin("BULL2", "THE SYSOP'S CORNER", [
        ("A new modem", ["Line 2 now answers at 33600. Tell me how it sounds."]),
        ("The log-off door", ["You are looking at it. Try the adverts of our friends,",
                              "and the system information entry in the main menu."]),
        ("Meeting", ["The next callers' meeting is on the first Saturday of",
                     "the month, at the harbour cafe. Bring a floppy."]),
    ], YELLOW)
    bulletin("HISTORY", "HOW THIS BOARD CAME TO BE", [
        ("1991", ["One node, a 2400 modem and a very patient family."]),
        ("1994", ["Two nodes, FidoNet mail, the first door games."]),
        ("Today", ["Telnet callers from everywhere, the same menus as ever."]),
    ], LMAGENTA)


def news():
    s = Screen()
    header(s, "TODAY'S NEWS", YELLOW)
    s.fill(4, 4, 74, 1, " ", GREY, BLUE)
    s.put(6, 4, "NIGHTFALL HARBOUR GAZETTE", WHITE, BLUE)
    s.put(60, 4, "issue 312", LCYAN, BLUE)
    stories = [
        ("Storm over the harbour", "Node 1 was down for an hour on Tuesday; the UPS has a new battery."),
        ("Mail run", "Mail now comes in four times a day instead of twice."),
        ("Caller of the month", "Joe from Springfield, for 41 uploads and no flames at all."),
    ]
    row = 6
    for title, text in stories:
        s.put(6, row, DOT * 2 + " " + title, LCYAN)
        s.put(9, row + 1, text, GREY)
        row += 3
    s.box(20, 16, 42, 4, DARK, double=False)
    s.centre(17, "Press S to stop a screen early", DARK)
    s.centre(18, "Enter to go back", DARK)
    save("NEWS", s)


# --- adverts ----------------------------------------------------------------------------------

def advert(name, board, tagline, facts, colour, rip=False):
    s = Screen()
    s.fill(1, 2, COLS, 5, " ", GREY, colour & 7)
    s.gradient(1, colour)
    s.centre(3, board, WHITE, colour & 7)
    s.centre(5, tagline, YELLOW, colour & 7)
    s.gradient(7, colour)
    row = 9
    for label, value in facts:
        s.put(18, row, (label + " ").ljust(14, DOT), DARK)
        s.put(33, row, value, LCYAN)
        row += 1
    s.centre(row + 1, "Tell them TREVOLAN sent you.", GREY)
    s.gradient(ROWS, colour)
    save(name, s, rip_advert(board, tagline, facts) if rip else None)


def mega(n, digits=2):
    chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    text = ""
    for _ in range(digits):
        text = chars[n % 36] + text
        n //= 36
    return text


def rip_advert(board, tagline, facts):
    """The same advert for a RIPscrip terminal: a framed card on the 640x350 screen."""
    cmds = ["!|*", "|W00", "|S0101", "|B" + mega(0) + mega(0) + mega(639) + mega(349)]
    cmds += ["|c0E", "|R" + mega(20) + mega(20) + mega(619) + mega(329)]
    cmds += ["|c09", "|R" + mega(24) + mega(24) + mega(615) + mega(325)]
    cmds += ["|S010B", "|B" + mega(40) + mega(40) + mega(599) + mega(100)]
    cmds += ["|Y02000400", "|c0F", "|@" + mega(60) + mega(55) + board]
    cmds += ["|Y00000100", "|c0E", "|@" + mega(60) + mega(110) + tagline]
    y = 150
    for label, value in facts:
        cmds += ["|c07", "|@" + mega(80) + mega(y) + label, "|c0B", "|@" + mega(260) + mega(y) + value]
        y += 22
    cmds += ["|c07", "|@" + mega(180) + mega(300) + "Tell them TREVOLAN sent you."]
    return "".join(cmds) + "\r\n"


def adverts():
    advert("AD1", "THE COPPER MODEM", "two nodes of FidoNet mail and a message base that never sleeps",
           [("Telnet", "copper.example.net:23"), ("Sysop", "Maggie Flux"),
            ("Since", "1992"), ("Specials", "echo mail, QWK packets")], BLUE, rip=True)
    advert("AD2", "STARBOARD LIGHT", "the biggest file areas on this side of the bay",
           [("Telnet", "starboard.example.org:2323"), ("Sysop", "Captain Ansi"),
            ("Since", "1990"), ("Specials", "40 file areas, ratio free")], GREEN)
    advert("AD3", "MIDNIGHT GARDEN", "door games until sunrise",
           [("Telnet", "garden.example.com:23"), ("Sysop", "Rosa Byte"),
            ("Since", "1995"), ("Specials", "LORD, Tradewars, BRE")], MAGENTA)
    advert("AD4", "THE LIGHTHOUSE", "ANSI art, the art scene's packs on the day they come out",
           [("Telnet", "lighthouse.example.net:23"), ("Sysop", "Pixel Pete"),
            ("Since", "1993"), ("Specials", "art packs, an ANSI gallery")], CYAN)
    advert("AD5", "HARBOUR MASTER", "where the sysops of the coast meet",
           [("Telnet", "master.example.org:23"), ("Sysop", "Old Tom"),
            ("Since", "1989"), ("Specials", "sysop conference, nodelist")], RED)
    advert("AD6", "PAPER BOATS", "a quiet board for writers and poets",
           [("Telnet", "boats.example.com:23"), ("Sysop", "Ink & Quill"),
            ("Since", "1996"), ("Specials", "writing contests, e-zines")], BROWN)


if __name__ == "__main__":
    main_background()
    sub_background()
    adverts_background()
    bulletins()
    news()
    adverts()
