// The page of trevolan-watch: a tile per node, drawn by xterm.js from the door's monitor stream,
// and the node opened large taking the keyboard.
"use strict";

(function () {
    // The PC's sixteen colours, in the terminal's order (red before blue, brown as yellow).
    var PcTheme = {
        background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
        black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
        blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
        brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
        brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
        brightCyan: "#55ffff", brightWhite: "#ffffff"
    };
    var TileFont = 7;
    // The canvas renderer puts every cell on whole pixels, so that coloured rows show no seams
    // between cells (the DOM renderer's cells are spans of fractional width); the large view is
    // drawn at a larger font, never scaled, so that it stays sharp.
    var Renderer = "canvas";

    var nodes = {}; // by id: {id, info, tile, term, decoder}
    var opened = null;
    var socket = null;
    var list = document.getElementById("nodes");
    var large = document.getElementById("large");

    function send(text) {
        if (socket && socket.readyState === WebSocket.OPEN) {
            socket.send(text);
        }
    }

    // "Node 3" for node3.sock; "m2 Node 3" for m2-node3.sock, a node of another machine whose
    // socket is forwarded here; the socket's name for any other.
    function label(info) {
        var named = /^(.*?)[-_.]?node\d+\.sock$/i.exec(info.file);
        if (!named || info.number === 0) {
            return info.number > 0 ? "Node " + info.number : info.file;
        }
        return (named[1] ? named[1] + " " : "") + "Node " + info.number;
    }

    function makeNode(info) {
        var tile = document.createElement("section");
        tile.className = "tile";
        tile.tabIndex = 0;
        tile.innerHTML = '<div class="info"><span class="node"></span><span class="caller"></span>' +
            '<span class="time"></span></div><div class="busy"></div><div class="screen"></div>';
        var term = new Terminal({
            cols: 80, rows: info.rows, fontSize: TileFont, theme: PcTheme, scrollback: 0,
            fontFamily: "'DejaVu Sans Mono', 'Liberation Mono', monospace",
            fontWeightBold: "normal", drawBoldTextInBrightColors: true, disableStdin: true,
            cursorBlink: false, rendererType: Renderer
        });
        var node = { id: info.id, info: info, tile: tile, term: term,
                     decoder: new TextDecoder("utf-8") };
        nodes[info.id] = node;
        // xterm.js measures its characters when it opens: the tile must be in the page by then.
        placeInOrder(node);
        term.open(tile.querySelector(".screen"));
        term.on("data", function (data) {
            if (opened === node && node.info.state === "watching") {
                send("keys " + node.id + " " + data);
            }
        });
        tile.addEventListener("click", function () { open(node); });
        tile.addEventListener("keydown", function (e) {
            if (opened !== node && (e.key === "Enter" || e.key === " ")) {
                e.preventDefault();
                open(node);
            }
        });
        return node;
    }

    function placeInOrder(node) {
        var before = null;
        Array.prototype.forEach.call(list.children, function (other) {
            var o = nodes[other.dataset.id];
            if (!before && o && (o.info.number > node.info.number ||
                (o.info.number === node.info.number && o.info.file > node.info.file))) {
                before = other;
            }
        });
        node.tile.dataset.id = node.id;
        list.insertBefore(node.tile, before);
    }

    function update(info) {
        var node = nodes[info.id] || makeNode(info);
        node.info = info;
        if (node.term.rows !== info.rows) {
            node.term.resize(80, info.rows);
        }
        node.tile.querySelector(".node").textContent = label(info);
        node.tile.querySelector(".caller").textContent = info.caller;
        node.tile.querySelector(".time").textContent = info.time ? info.time + " min left" : "";
        node.tile.querySelector(".busy").textContent = notice(info);
        ["busy", "let-go", "ended"].forEach(function (state) {
            node.tile.classList.toggle(state, info.state === state);
        });
        node.tile.setAttribute("aria-label", label(info) + (info.caller ? ": " + info.caller : ""));
        if (opened === node) {
            title(node);
            fit();
        }
    }

    // What a tile says while its node is not watched here.
    function notice(info) {
        switch (info.state) {
        case "busy": return info.busy + " (click to try again)";
        case "let-go": return "let go (click to watch again)";
        case "ended": return "ended: " + info.ended;
        }
        return "";
    }

    function title(node) {
        var i = node.info;
        document.getElementById("large-title").textContent = label(i) +
            (i.caller ? " — " + i.caller : "") + (i.time ? " — " + i.time + " min left" : "") +
            (i.state === "watching" ? "" : " — " + notice(i));
        // Keys and hot-keys reach only a node this page holds.
        Array.prototype.forEach.call(document.querySelectorAll("#large .bar button"),
                                     function (button) {
            button.disabled = button.id !== "close" && i.state !== "watching";
        });
    }

    function remove(id) {
        var node = nodes[id];
        if (!node) {
            return;
        }
        if (opened === node) {
            close();
        }
        node.term.destroy();
        node.tile.remove();
        delete nodes[id];
    }

    function open(node) {
        if (opened && opened !== node) {
            close();
        }
        if (node.info.state === "busy" || node.info.state === "let-go") {
            send("watch " + node.id);
        }
        opened = node;
        document.getElementById("large-place").appendChild(node.tile);
        node.term.setOption("disableStdin", false);
        large.classList.add("open");
        title(node); // the bar's height first: the room left depends on it
        fit();
        node.term.focus();
    }

    // The tile drawn larger, at the largest font the window has room for.
    function fit() {
        if (!opened) {
            return;
        }
        var node = opened;
        var place = document.getElementById("large-place").getBoundingClientRect();
        // The room the large view's padding leaves.
        var width = window.innerWidth - 2 * place.left - 10;
        var height = window.innerHeight - place.top - 20;
        var screen = node.tile.querySelector(".screen");
        var size = node.term.getOption("fontSize");
        var grow = Math.min(width / node.tile.offsetWidth,
                            (height - (node.tile.offsetHeight - screen.offsetHeight)) /
                            screen.offsetHeight);
        size = Math.max(TileFont, Math.floor(size * grow));
        node.term.setOption("fontSize", size);
        // Glyphs do not grow quite in step with the size: a step down until it fits.
        while (size > TileFont && (node.tile.offsetWidth > width ||
                                   node.tile.offsetHeight > height)) {
            size -= 1;
            node.term.setOption("fontSize", size);
        }
    }
    window.addEventListener("resize", fit);

    function close() {
        var node = opened;
        if (!node) {
            return;
        }
        opened = null;
        node.term.setOption("disableStdin", true);
        node.term.blur();
        // Back among the tiles first: xterm.js measures its font only where it is shown.
        placeInOrder(node);
        large.classList.remove("open");
        node.term.setOption("fontSize", TileFont);
    }

    Array.prototype.forEach.call(document.querySelectorAll("[data-hotkey]"), function (button) {
        button.addEventListener("click", function () {
            var node = opened;
            if (!node || (button.dataset.confirm && !window.confirm(button.dataset.confirm))) {
                return;
            }
            send("hotkey " + node.id + " " + button.dataset.hotkey);
            node.term.focus();
        });
    });
    document.getElementById("let-go").addEventListener("click", function () {
        if (opened) {
            send("let-go " + opened.id);
        }
    });
    document.getElementById("close").addEventListener("click", close);

    function connect() {
        var status = document.getElementById("connection");
        socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") +
                               location.host + "/ws");
        socket.binaryType = "arraybuffer";
        socket.onopen = function () {
            status.textContent = "";
            // The server sends every node afresh.
            Object.keys(nodes).forEach(remove);
        };
        socket.onmessage = function (event) {
            if (typeof event.data === "string") {
                var m = JSON.parse(event.data);
                if (m.type === "node") {
                    update(m);
                } else if (m.type === "gone") {
                    remove(m.id);
                }
                return;
            }
            var id = new DataView(event.data).getUint32(0);
            var node = nodes[id];
            if (node) {
                node.term.write(node.decoder.decode(new Uint8Array(event.data, 4),
                                                    { stream: true }));
            }
        };
        socket.onclose = function () {
            status.textContent = "connection lost; trying again";
            setTimeout(connect, 1000);
        };
    }

    // For a look from the browser's console (and the tests): the nodes and their terminals.
    window.trevolanWatch = { nodes: nodes };
    connect();
})();
