#include "tools/watch/Server.h"

#include "tools/watch/Keys.h"
#include "tools/watch/Nodes.h"
#include "tools/watch/Page.h"
#include "tools/watch/Queue.h"
#include "tools/watch/Token.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// What a browser may have queued before it counts as fallen behind: then it gets nothing more
// until its queue has gone out, and then every screen whole.
constexpr std::size_t BehindLimit = 1 << 20;
// A page sends keys and button presses, never more than a paste.
constexpr std::size_t MessageLimit = 64 * 1024;
constexpr std::string_view CookieName = "trevolan-watch";
// While descriptors run out, accepting waits this long between two tries.
constexpr auto AcceptPause = std::chrono::milliseconds(100);

// What a request without the token is told: how the sysop gets in, and nothing of the nodes.
constexpr std::string_view Unauthorised =
    "401 Unauthorized\n"
    "\n"
    "trevolan-watch shows the nodes only to the sysop who holds its token.\n"
    "Open the address it printed when it started:\n"
    "    trevolan-watch: open http://HOST:PORT/?token=...\n"
    "or take the token from its file ($XDG_RUNTIME_DIR/trevolan-watch/token, or the\n"
    "--token-file it was given) and open http://HOST:PORT/?token=TOKEN once.\n"
    "A program sends the header \"Authorization: Bearer TOKEN\".\n";

// The connections at once that the descriptors allow: half of them, the rest left for the
// doors' sockets and the tool's own.
std::size_t ConnectionLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024;
    }
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 4, 1024);
}

// True when standard error goes to the journal, where a token would be kept for anyone who
// may read the logs.
bool ErrorsToJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream == nullptr || fstat(2, &st) != 0) {
        return false;
    }
    return std::string(stream) == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// One connection held: counted while it lives, so that the tool keeps within its limit. The
// count outlives the server, as handlers the context still holds may end after it.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::shared_ptr<std::size_t> shared) : count(std::move(shared)) {
        ++*count;
    }
    ~ConnectionSlot() { --*count; }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

private:
    std::shared_ptr<std::size_t> count;
};

std::string ReadWholeFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return {std::istreambuf_iterator<char>(in), {}};
}

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += Hex[u >> 4];
            out += Hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string_view StateName(NodeState state) {
    switch (state) {
    case NodeState::Watching: return "watching";
    case NodeState::Busy: return "busy";
    case NodeState::LetGo: return "let-go";
    case NodeState::Ended: return "ended";
    }
    return "watching";
}

std::string NodeMessage(const WatchedNode& node) {
    std::string m = "{\"type\":\"node\",\"id\":" + std::to_string(node.Id) + ",\"file\":";
    AppendJsonString(m, node.FileName);
    m += ",\"number\":" + std::to_string(node.Number) + ",\"state\":\"";
    m += StateName(node.State);
    m += "\",\"rows\":" + std::to_string(node.Screen.Rows()) + ",\"caller\":";
    AppendJsonString(m, node.Status.Caller);
    m += ",\"time\":";
    AppendJsonString(m, node.Status.TimeLeft);
    m += ",\"busy\":";
    AppendJsonString(m, node.BusyLine);
    m += ",\"ended\":";
    AppendJsonString(m, node.Ending);
    m += '}';
    return m;
}

std::string ScreenMessage(std::uint32_t id, std::string_view bytes) {
    std::string m;
    m.reserve(4 + bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        m.push_back(static_cast<char>((id >> shift) & 0xFF));
    }
    m.append(bytes);
    return m;
}

// The value of one name=value pair in a query string or a Cookie header.
std::optional<std::string_view> FindPair(std::string_view list, std::string_view name, char sep) {
    while (!list.empty()) {
        const auto end = list.find(sep);
        std::string_view pair = list.substr(0, end);
        while (pair.starts_with(' ')) {
            pair.remove_prefix(1);
        }
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
        if (end == std::string_view::npos) {
            break;
        }
        list.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// %XX and + in a query value.
std::string Unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            unsigned v = 0;
            if (std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16).ptr ==
                s.data() + i + 3) {
                out.push_back(static_cast<char>(v));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
    return out;
}

// A Host header that names this machine itself: what a page served on a loopback address is
// reached by, and not a name some other site has pointed at it.
bool LoopbackHost(std::string_view host) {
    if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

class Server;

// One browser's WebSocket: screens and node changes out, keys and buttons in.
class Browser : public std::enable_shared_from_this<Browser> {
public:
    Browser(tcp::socket socket, Server& owner, std::shared_ptr<std::size_t> count)
        : slot(std::move(count)), ws(std::move(socket)), server(owner) {}
    void Start(http::request<http::empty_body> request);
    void Send(const Message& message, bool whole = false);

private:
    void ReadNext();
    void Handle(std::string_view text);
    void WriteNext();
    void Close();

    ConnectionSlot slot;
    websocket::stream<beast::tcp_stream> ws;
    Server& server;
    beast::flat_buffer input;
    WatchQueue queue{BehindLimit};
    bool open = false;
};

// One HTTP connection: the page and its scripts, or the upgrade to a Browser.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, Server& owner, std::shared_ptr<std::size_t> count)
        : slot(std::move(count)), stream(std::move(socket)), server(owner) {}
    void Read();
    // Closes the connection when it waits for a request: true when it did.
    bool ShedIfIdle();

private:
    void Respond(const http::request<http::empty_body>& request);
    void Write(http::response<http::string_body> response);

    ConnectionSlot slot;
    beast::tcp_stream stream;
    Server& server;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::empty_body>> parser;
    bool idle = false; // waiting for a request
};

class Server {
public:
    Server(asio::io_context& context, const WatchOptions& options, SysopToken sysopToken)
        : io(context), acceptor(context), acceptPause(context), token(std::move(sysopToken)),
          nodes(context, options.Sockets,
                NodeEvents{[this](const WatchedNode& n) { Broadcast(NodeChanged(n)); },
                           [this](std::uint32_t id) { Broadcast(NodeGone(id)); },
                           [this](const WatchedNode& n, std::string_view bytes) {
                               if (!browsers.empty()) {
                                   Broadcast(Message{true, std::make_shared<const std::string>(
                                                               ScreenMessage(n.Id, bytes))});
                               }
                           }}) {}

    ~Server() {
        if (spare >= 0) {
            close(spare);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Start(const WatchOptions& options, std::string& error) {
        bool ok = false;
        page = std::make_shared<const std::string>(WatchPageHtml);
        script = std::make_shared<const std::string>(WatchPageScript);
        xterm = std::make_shared<const std::string>(BundleXterm(options.Xterm, error));
        if (xterm->empty()) {
            return false;
        }
        xtermCss = std::make_shared<const std::string>(ReadWholeFile(options.XtermCss, ok));
        if (!ok) {
            error = "cannot read xterm.js's style sheet " + options.XtermCss +
                    " (package libjs-xterm; --xterm-css=FILE names another)";
            return false;
        }
        boost::system::error_code ec;
        tcp::resolver resolver(io);
        const auto found = resolver.resolve(options.Host, std::to_string(options.Port), ec);
        if (ec || found.empty()) {
            error = "cannot listen on " + options.Host + ": " + ec.message();
            return false;
        }
        const tcp::endpoint at = *found.begin();
        loopback = at.address().is_loopback();
        if (acceptor.open(at.protocol(), ec); !ec) {
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
            if (acceptor.bind(at, ec); !ec) {
                acceptor.listen(asio::socket_base::max_listen_connections, ec);
            }
        }
        if (ec) {
            error = "cannot listen on " + options.Host + ":" + std::to_string(options.Port) + ": " +
                    ec.message();
            return false;
        }
        if (!nodes.Start(error)) {
            return false;
        }
        // Accepting goes on without blocking when descriptors run out (see OutOfDescriptors).
        acceptor.non_blocking(true, ec);
        spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const tcp::endpoint bound = acceptor.local_endpoint();
        const std::string host = bound.address().is_v6() ? "[" + options.Host + "]" : options.Host;
        const std::string address = "http://" + host + ":" + std::to_string(bound.port()) + "/";
        // The sysop's own token, and one in the journal, stay out of the message: the file
        // says it to whoever may read the file.
        if (token.Made && !ErrorsToJournal()) {
            std::cerr << "trevolan-watch: open " << address << "?token=" << token.Value << "\n";
        } else {
            std::cerr << "trevolan-watch: open " << address << "?token=TOKEN, the token in "
                      << token.File << "\n";
        }
        std::cerr << "trevolan-watch: showing the nodes in " << options.Sockets << "\n";
        Accept();
        return true;
    }

    // True when the request carries the sysop's token. A page served on a loopback address is
    // reached under the machine's own name only, not one some other site has pointed at it.
    [[nodiscard]] bool Authorised(const http::request<http::empty_body>& request) const {
        if (loopback && !LoopbackHost(request[http::field::host])) {
            return false;
        }
        bool ok = false;
        const std::string_view authorization = request[http::field::authorization];
        if (authorization.starts_with("Bearer ")) {
            ok |= TokenMatches(authorization.substr(7), token.Value);
        }
        if (const auto cookie = FindPair(request[http::field::cookie], CookieName, ';')) {
            ok |= TokenMatches(*cookie, token.Value);
        }
        if (const auto query = QueryToken(request)) {
            ok |= TokenMatches(*query, token.Value);
        }
        return ok;
    }
    [[nodiscard]] static std::optional<std::string>
    QueryToken(const http::request<http::empty_body>& request) {
        const std::string_view target = request.target();
        const auto q = target.find('?');
        if (q == std::string_view::npos) {
            return std::nullopt;
        }
        const auto value = FindPair(target.substr(q + 1), "token", '&');
        return value ? std::optional<std::string>(Unescape(*value)) : std::nullopt;
    }
    [[nodiscard]] std::string TokenCookie() const {
        return std::string(CookieName) + "=" + token.Value + "; Path=/; HttpOnly; SameSite=Strict";
    }

    void Join(const std::shared_ptr<Browser>& browser) {
        browsers.insert(browser);
        Greet(*browser);
    }
    void Leave(const std::shared_ptr<Browser>& browser) { browsers.erase(browser); }

    // Every node and its whole screen, for a browser that has just come or caught up.
    void Greet(Browser& browser) {
        nodes.ForEach([&](const WatchedNode& node) {
            browser.Send(NodeChanged(node), true);
            browser.Send(Message{true, std::make_shared<const std::string>(
                                           ScreenMessage(node.Id, node.Screen.Repaint()))},
                         true);
        });
    }

    // "keys ID BYTES", "hotkey ID NAME", "let-go ID", "watch ID".
    void FromPage(std::string_view text) {
        const auto space = text.find(' ');
        const std::string_view verb = text.substr(0, space);
        std::string_view rest = space == std::string_view::npos ? "" : text.substr(space + 1);
        const auto end = rest.find(' ');
        std::uint32_t id = 0;
        const std::string_view number = rest.substr(0, end);
        if (std::from_chars(number.data(), number.data() + number.size(), id).ptr !=
            number.data() + number.size()) {
            return;
        }
        rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
        if (verb == "keys") {
            const MonitorKeys keys = KeysFromBrowser(rest);
            nodes.SendKeys(id, keys.Bytes);
            if (keys.LetGo) {
                nodes.LetGo(id);
            }
        } else if (verb == "hotkey") {
            if (const auto bytes = HotKeyBytes(rest)) {
                nodes.SendHotKey(id, rest, *bytes);
            }
        } else if (verb == "let-go") {
            nodes.LetGo(id);
        } else if (verb == "watch") {
            nodes.Watch(id);
        }
    }

    std::shared_ptr<const std::string> page, script, xterm, xtermCss;

    // A browser's WebSocket, from the connection that asked for it.
    void Upgrade(tcp::socket socket, http::request<http::empty_body> request) {
        std::make_shared<Browser>(std::move(socket), *this, live)->Start(std::move(request));
    }

private:
    void Accept() {
        acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (!ec) {
                Admit(std::move(socket));
            } else if (ec != asio::error::connection_aborted) {
                // Out of descriptors (or memory): trying again at once would spin.
                OutOfDescriptors();
                return;
            }
            Accept();
        });
    }

    // A new connection within the limit: at the limit, one that has sent no request makes room
    // for it, else it is closed at once.
    void Admit(tcp::socket socket) {
        if (*live >= connectionLimit && !ShedIdle()) {
            boost::system::error_code ignored;
            socket.close(ignored);
            return;
        }
        auto session = std::make_shared<HttpSession>(std::move(socket), *this, live);
        if (sessions.size() > connectionLimit) {
            sessions.remove_if([](const auto& s) { return s.expired(); });
        }
        sessions.push_back(session);
        session->Read();
    }

    // The oldest connection waiting for a request is closed; true when there was one.
    bool ShedIdle() {
        for (auto it = sessions.begin(); it != sessions.end();) {
            const auto session = it->lock();
            if (!session) {
                it = sessions.erase(it);
            } else if (session->ShedIfIdle()) {
                sessions.erase(it);
                return true;
            } else {
                ++it;
            }
        }
        return false;
    }

    // A connection that has sent no request gives its descriptor to the next one; when there is
    // none, the spare descriptor makes room to take the next connection off the queue and close
    // it, so that the queue does not keep the listener ready, and accepting pauses a moment.
    void OutOfDescriptors() {
        if (ShedIdle()) {
            Accept();
            return;
        }
        if (spare >= 0) {
            close(spare);
            boost::system::error_code ignored;
            tcp::socket refused = acceptor.accept(ignored);
            refused.close(ignored);
            spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        acceptPause.expires_after(AcceptPause);
        acceptPause.async_wait([this](const boost::system::error_code& ec) {
            if (!ec) {
                Accept();
            }
        });
    }
    static Message NodeChanged(const WatchedNode& node) {
        return Message{false, std::make_shared<const std::string>(NodeMessage(node))};
    }
    static Message NodeGone(std::uint32_t id) {
        return Message{false, std::make_shared<const std::string>(
                                  "{\"type\":\"gone\",\"id\":" + std::to_string(id) + "}")};
    }
    void Broadcast(const Message& message) {
        for (const auto& browser : browsers) {
            browser->Send(message);
        }
    }

    asio::io_context& io;
    tcp::acceptor acceptor;
    asio::steady_timer acceptPause;
    int spare = -1; // a descriptor kept back for a moment when the others have run out
    bool loopback = false;
    SysopToken token;
    std::shared_ptr<std::size_t> live = std::make_shared<std::size_t>(0);
    std::size_t connectionLimit = ConnectionLimit();
    std::list<std::weak_ptr<HttpSession>> sessions; // oldest first
    WatchNodes nodes;
    std::set<std::shared_ptr<Browser>> browsers;
};

void HttpSession::Read() {
    idle = true;
    parser.emplace();
    parser->header_limit(16 * 1024);
    stream.expires_after(std::chrono::seconds(30));
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                         self->idle = false;
                         if (ec) {
                             beast::error_code ignored;
                             self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                             return;
                         }
                         self->Respond(self->parser->get());
                     });
}

bool HttpSession::ShedIfIdle() {
    if (!idle) {
        return false;
    }
    idle = false;
    // The stream's own close: its timer and the read waiting on it end with the socket.
    stream.close();
    return true;
}

void HttpSession::Respond(const http::request<http::empty_body>& request) {
    const auto reply = [&](http::status status, std::string_view type,
                           std::shared_ptr<const std::string> body) {
        http::response<http::string_body> response{status, request.version()};
        response.set(http::field::content_type, type);
        response.set(http::field::cache_control, "no-store");
        response.set("X-Frame-Options", "DENY");
        response.set("X-Content-Type-Options", "nosniff");
        response.keep_alive(request.keep_alive());
        response.body() = body ? *body : std::string();
        response.prepare_payload();
        if (request.method() == http::verb::head) {
            response.body().clear(); // the length of what a GET gets, and no body
        }
        return response;
    };
    const auto text = [](std::string_view s) { return std::make_shared<const std::string>(s); };
    if (!server.Authorised(request)) {
        auto response =
            reply(http::status::unauthorized, "text/plain; charset=utf-8", text(Unauthorised));
        response.set(http::field::www_authenticate, "Bearer realm=\"trevolan-watch\"");
        response.keep_alive(false); // nothing more is served on it
        Write(std::move(response));
        return;
    }
    const std::string_view target = request.target();
    const std::string_view path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(request)) {
        // A page of another site may open a WebSocket here too: only this page's own may.
        const std::string_view origin = request[http::field::origin];
        if (path != "/ws" ||
            (!origin.empty() && origin != "http://" + std::string(request[http::field::host]))) {
            auto response = reply(http::status::forbidden, "text/plain", text("403 Forbidden\n"));
            response.keep_alive(false);
            Write(std::move(response));
            return;
        }
        stream.expires_never();
        server.Upgrade(stream.release_socket(), parser->release());
        return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Write(reply(http::status::method_not_allowed, "text/plain", text("405 Not Allowed\n")));
    } else if (path == "/" && Server::QueryToken(request)) {
        // The token goes into a cookie and out of the address bar and the history.
        auto response = reply(http::status::see_other, "text/plain", nullptr);
        response.set(http::field::location, "/");
        response.set(http::field::set_cookie, server.TokenCookie());
        Write(std::move(response));
    } else if (path == "/") {
        auto response = reply(http::status::ok, "text/html; charset=utf-8", server.page);
        response.set(
            "Content-Security-Policy",
            "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
        Write(std::move(response));
    } else if (path == "/watch.js") {
        Write(reply(http::status::ok, "text/javascript; charset=utf-8", server.script));
    } else if (path == "/xterm.js") {
        Write(reply(http::status::ok, "text/javascript; charset=utf-8", server.xterm));
    } else if (path == "/favicon.ico") {
        Write(reply(http::status::no_content, "image/x-icon", nullptr));
    } else if (path == "/xterm.css") {
        Write(reply(http::status::ok, "text/css; charset=utf-8", server.xtermCss));
    } else {
        Write(reply(http::status::not_found, "text/plain", text("404 Not Found\n")));
    }
}

void HttpSession::Write(http::response<http::string_body> response) {
    auto message = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(
        stream, *message,
        [self = shared_from_this(), message](const beast::error_code& ec, std::size_t) {
            if (!ec && message->keep_alive()) {
                self->Read();
                return;
            }
            beast::error_code ignored;
            self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
}

void Browser::Start(http::request<http::empty_body> request) {
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // A browser that has gone without a word is found by the pings and closed.
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
    ws.read_message_max(MessageLimit);
    ws.async_accept(request, [self = shared_from_this()](const beast::error_code& ec) {
        if (ec) {
            return;
        }
        self->open = true;
        self->server.Join(self);
        self->ReadNext();
    });
}

void Browser::ReadNext() {
    ws.async_read(input, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
        if (ec) {
            self->Close();
            return;
        }
        if (self->ws.got_text()) {
            const auto data = self->input.cdata();
            self->Handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        self->input.consume(self->input.size());
        self->ReadNext();
    });
}

void Browser::Handle(std::string_view text) {
    server.FromPage(text);
}

void Browser::Send(const Message& message, bool whole) {
    if (!open) {
        return;
    }
    if (queue.Push(message, whole)) {
        server.Greet(*this);
    }
    WriteNext();
}

void Browser::WriteNext() {
    const Message* next = queue.Next();
    if (next == nullptr) {
        return;
    }
    ws.binary(next->Binary);
    // The bytes stay with the write until it is done, whatever happens to the browser meanwhile.
    ws.async_write(asio::buffer(*next->Data), [self = shared_from_this(), data = next->Data](
                                                  const beast::error_code& ec, std::size_t) {
        if (ec || !self->open) {
            self->Close();
            return;
        }
        if (self->queue.Sent()) {
            self->server.Greet(*self); // caught up: every screen whole
        }
        self->WriteNext();
    });
}

void Browser::Close() {
    if (!open) {
        return;
    }
    open = false;
    server.Leave(shared_from_this());
}

} // namespace

std::string BundleXterm(const std::string& folder, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path lib = fs::path(folder) / "lib";
    std::error_code ec;
    if (!fs::is_regular_file(lib / "public" / "Terminal.js", ec)) {
        error = "xterm.js is not installed in " + folder +
                " (package node-xterm; --xterm=DIR names another folder)";
        return {};
    }
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.ends_with(".js") && !name.ends_with(".test.js")) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    // Each module becomes a function of its own; require() finds them by their relative names.
    std::string out = "(function () {\n\"use strict\";\nvar sources = {};\n";
    for (const fs::path& file : files) {
        bool ok = false;
        const std::string source = ReadWholeFile(file.string(), ok);
        if (!ok) {
            error = "cannot read " + file.string();
            return {};
        }
        std::string name = fs::relative(file, lib).replace_extension().generic_string();
        out += "sources[";
        AppendJsonString(out, name);
        out += "] = function (require, module, exports) {\n" + source + "\n};\n";
    }
    out += R"(var loaded = {};
function resolve(from, request) {
    var parts = from.split("/");
    parts.pop();
    request.split("/").forEach(function (p) {
        if (p === "..") { parts.pop(); } else if (p !== ".") { parts.push(p); }
    });
    return parts.join("/");
}
function load(name) {
    if (loaded[name]) { return loaded[name].exports; }
    if (!sources[name]) { throw new Error("xterm.js module " + name + " is missing"); }
    var module = { exports: {} };
    loaded[name] = module;
    sources[name].call(undefined, function (request) { return load(resolve(name, request)); },
                       module, module.exports);
    return module.exports;
}
window.Terminal = load("public/Terminal").Terminal;
})();
)";
    return out;
}

int RunWatch(const WatchOptions& given) {
    WatchOptions options = given;
    if (options.Xterm.empty()) {
        options.Xterm = TREVOLAN_WATCH_XTERM;
    }
    if (options.XtermCss.empty()) {
        options.XtermCss = TREVOLAN_WATCH_XTERM_CSS;
    }
    SysopToken token;
    std::string error;
    if (!(options.TokenFile.empty() ? KeepToken(TokenBase(options.Sockets), token, error)
                                    : ReadToken(options.TokenFile, token, error))) {
        std::cerr << "trevolan-watch: " << error << "\n";
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    asio::io_context io(1);
    Server server(io, options, token);
    if (!server.Start(options, error)) {
        std::cerr << "trevolan-watch: " << error << "\n";
        return 1;
    }
    asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
}

} // namespace tools
