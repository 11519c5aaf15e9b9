// https through an HTTP proxy's CONNECT tunnel to nginx speaking TLS 1.0:
// through tinyproxy and squid (Basic proxy authentication, squid letting
// CONNECT reach only the test's TLS port), judged by nginx's body and access
// log; and through a scripted proxy that relays to nginx after whatever
// answer a case gives, which also shows the CONNECT request as it arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "netlib/core/DataBuffer.h"
#include "netlib/core/Logger.h"
#include "netlib/http/ClsHttp.h"
#include "netlib/http/HttpClient.h"
#include "netlib/http/HttpConnPool.h"
#include "netlib/http/HttpConstants.h"
#include "netlib/http/HttpControl.h"
#include "netlib/http/HttpRequest.h"
#include "netlib/http/HttpResponseHeader.h"
#include "netlib/text/TextServices.h"
#include "tests/netlib/http/AuthTestSupport.h"
#include "tests/netlib/transport/ScriptPeer.h"
#include "tests/support/LoopbackPeers.h"
#include "tests/support/TestSupport.h"

using namespace tessik;

namespace {

using authtest::logText;
// The body as text.
const auto& str = authtest::text;

class ProxyTunnel : public grvtest::LoopbackPeerTest {
protected:
    void SetUp() override {
        installTextServices();
        grvtest::NginxOptions opts;
        opts.serverLines = {"location = /proxy-credentials { return 200 \"[$http_proxy_authorization]\\n\"; }"};
        peers.TrustCertificate();
        nginx = peers.StartNginx(opts);
    }

    void UseProxy(HttpControl& options, int port, const char* user, const char* password) {
        options.UseIEProxy = 0;
        options.ProxyDomain.setString("127.0.0.1");
        options.ProxyPort = static_cast<std::uint32_t>(port);
        options.ProxyLogin.setFromUtf8(user);
        options.ProxyPassword.setFromUtf8(password);
    }

    std::string TlsUrl(int port, const char* path = "/") const {
        return "https://127.0.0.1:" + std::to_string(port) + path;
    }

    grvtest::NginxPeer nginx;
};

} // namespace

TEST_F(ProxyTunnel, TinyproxyAndSquidTunnelToTls10Nginx) {
    const int tinyproxy = peers.StartTinyproxy();
    const int squid = peers.StartSquid(nginx.tlsPort);
    struct Case {
        const char* name;
        int proxy;
        const char* user;
        const char* password;
        int port;
        const char* want;   // the body, or the log line of the failure
        const char* status; // what the proxy answered, for failures
    };
    const Case cases[] = {
        {"tinyproxy", tinyproxy, grvtest::kPeerUser, grvtest::kPeerPassword, nginx.tlsPort, "hello\n", ""},
        {"squid", squid, grvtest::kPeerUser, grvtest::kPeerPassword, nginx.tlsPort, "hello\n", ""},
        {"squid without credentials", squid, "", "", nginx.tlsPort, http_tunnel::kMsgErrorResponse, " 407 "},
        // tinyproxy asks again with 401.
        {"tinyproxy, wrong password", tinyproxy, grvtest::kPeerUser, "wrong", nginx.tlsPort,
         http_tunnel::kMsgErrorResponse, " 401 "},
        // Not among squid's SSL_ports.
        {"squid to another port", squid, grvtest::kPeerUser, grvtest::kPeerPassword, nginx.httpPort,
         http_tunnel::kMsgErrorResponse, " 403 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpControl options;
        UseProxy(options, c.proxy, c.user, c.password);
        HttpConnPool pool;
        Logger log;
        HttpResult result;
        DataBuffer body;
        const bool ok = pool.quickRequest(TlsUrl(c.port).c_str(), options, body, result, log, nullptr, false);
        const std::string text = logText(log);
        if (std::string(c.status).empty()) {
            ASSERT_TRUE(ok) << text;
            EXPECT_EQ(str(body), c.want);
            EXPECT_NE(text.find("Establishing SSL tunnel through proxy..."), std::string::npos) << text;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(text.find(c.want), std::string::npos) << text;
            const std::size_t at = text.find("ConnectResponse");
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_NE(text.find(c.status, at), std::string::npos) << text;
        }
    }
    // Both tunnels reached nginx's TLS port.
    const std::vector<std::string> lines = grvtest::NginxAccessLines(nginx, 2);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_NE(line.find(" 200 GET / HTTP/1.1"), std::string::npos) << line;
}

TEST_F(ProxyTunnel, ComponentRequestsAndTheGetRoadGoThroughSquid) {
    const int squid = peers.StartSquid(nginx.tlsPort);
    ClsHttp http;
    HttpControl& options = http.options();
    UseProxy(options, squid, grvtest::kPeerUser, grvtest::kPeerPassword);
    ClsHttpRequest request;
    request.setPath("/");
    std::unique_ptr<ClsHttpResponse> response(
        http.SynchronousRequest("127.0.0.1", nginx.tlsPort, true, request, nullptr));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(str(response->getBody()), "hello\n");
    Logger log;
    HttpResult result;
    DataBuffer body;
    ASSERT_TRUE(
        http.pool().quickRequest(TlsUrl(nginx.tlsPort, "/big.txt").c_str(), options, body, result, log, nullptr, false))
        << logText(log);
    // gzip-compressed and chunked through the tunnel.
    EXPECT_EQ(str(body), grvtest::ReadFile(nginx.docRoot + "/big.txt"));
    const std::vector<std::string> lines = grvtest::NginxAccessLines(nginx, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" 200 GET /big.txt HTTP/1.1"), std::string::npos) << lines[1];
}

// Inside a CONNECT tunnel the request goes to the origin in origin form
// ("GET /path"), which openssl s_server -WWW needs before it serves a file:
// the GET road, the component's request and its URL method, through squid
// and tinyproxy, each judged by the served file byte for byte.
TEST_F(ProxyTunnel, TunnelledRequestsGoInOriginForm) {
    grvtest::OpensslServerOptions served;
    served.extraArgs = {"-WWW"};
    const int origin = peers.StartOpensslServer(served);
    const grvtest::Bytes file = grvtest::RandomBytes(200000, 80);
    ASSERT_TRUE(grvtest::WriteFile(peers.PeerFolder(origin) + "/served.bin", file));
    const std::string want(file.begin(), file.end());
    const int squid = peers.StartSquid(origin);
    const int tinyproxy = peers.StartTinyproxy();
    enum class Road { kGet, kRequest, kQuickGet };
    const struct {
        const char* name;
        int proxy;
    } proxies[] = {{"squid", squid}, {"tinyproxy", tinyproxy}};
    for (const auto& p : proxies) {
        for (Road road : {Road::kGet, Road::kRequest, Road::kQuickGet}) {
            SCOPED_TRACE(std::string(p.name) + " road " + std::to_string(static_cast<int>(road)));
            ClsHttp http;
            UseProxy(http.options(), p.proxy, grvtest::kPeerUser, grvtest::kPeerPassword);
            Logger log;
            DataBuffer body;
            bool ok = false;
            if (road == Road::kGet) {
                HttpResult result;
                ok = http.pool().quickRequest(TlsUrl(origin, "/served.bin").c_str(), http.options(), body, result, log,
                                              nullptr, false);
            } else if (road == Road::kRequest) {
                ClsHttpRequest request;
                request.setPath("/served.bin");
                std::unique_ptr<ClsHttpResponse> response(
                    http.SynchronousRequest("127.0.0.1", origin, true, request, nullptr));
                ok = response != nullptr;
                if (ok)
                    body.appendDb(response->getBody());
            } else {
                XString url;
                url.setFromUtf8(TlsUrl(origin, "/served.bin").c_str());
                ok = http.QuickGet(url, body, false, nullptr, log);
            }
            XString component;
            http.getLastErrorText(component, false);
            ASSERT_TRUE(ok) << logText(log) << component.getUtf8();
            EXPECT_TRUE(str(body) == want) << "got " << body.getSize() << " bytes: " << str(body).substr(0, 200);
        }
    }
}

namespace {

// What the scripted proxies share: reading a head byte by byte (nothing of
// the tunnel behind it), and piping bytes both ways to the target a CONNECT
// head names until a side closes.
constexpr const char* kProxyHelpers = R"PY(
import base64, re, select, struct, threading
def each_request(c):
    while True:
        head = recv_head(c, 1)
        if not head:
            return
        lines = head.split(b'\r\n\r\n')[0].split(b'\r\n')
        method, target = lines[0].split(b' ')[:2]
        length = [int(l.split(b':')[1]) for l in lines[1:] if l.lower().startswith(b'content-length:')]
        yield head, lines, method, target, recv_exact(c, length[0]) if length else b''
def serve_all(s, stop, handle):
    s.settimeout(0.2)
    while not stop.is_set():
        try:
            c, a = s.accept()
        except socket.timeout:
            continue
        c.settimeout(20)
        threading.Thread(target=handle, args=(c,), daemon=True).start()
def relay(c, head):
    host, port = head.split(b' ')[1].decode().rsplit(':', 1)
    t = socket.create_connection((host, int(port)))
    done = False
    while not done:
        r, _, _ = select.select([c, t], [], [], 20)
        if not r:
            break
        for x in r:
            d = x.recv(65536)
            if not d:
                done = True
                break
            (t if x is c else c).sendall(d)
    t.close()
)PY";

// A proxy of one connection: keeps the CONNECT head, answers with args[0]
// (escapes allowed), and when args[1] is "relay" pipes bytes to the target.
// Prints the head.
constexpr const char* kScriptProxy = R"PY(
s = listen()
c, a = s.accept()
head = recv_head(c, 1)
c.sendall(args[0].encode().decode('unicode_escape').encode('latin-1'))
if args[1] == 'relay':
    relay(c, head)
else:
    try:
        c.recv(1)
    except OSError:
        pass
c.close()
sys.stdout.write(head.decode('latin-1'))
)PY";

} // namespace

TEST_F(ProxyTunnel, ScriptedProxyAnswersDecideTheTunnel) {
    const std::string connectHead = "CONNECT 127.0.0.1:" + std::to_string(nginx.tlsPort) +
                                    " HTTP/1.1\r\nUser-Agent: Tessik/2.0\r\nProxy-Connection: keep-alive\r\n"
                                    "Proxy-Authorization: Basic Z3J2dXNlcjpQdy0xMjM0\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        const char* name;
        std::string answer;
        bool relay;
        std::vector<const char*> lines; // in the log; none: the GET succeeds
    };
    const Case cases[] = {
        {"HTTP/1.1 200 and any reason", "HTTP/1.1 200 Tunnel open\\r\\n\\r\\n", true, {}},
        {"HTTP/1.0 200", "HTTP/1.0 200 OK\\r\\nVia: x\\r\\n\\r\\n", true, {}},
        // A status line without a reason phrase is still a 200.
        {"200 without reason", "HTTP/1.1 200\\r\\n\\r\\n", true, {}},
        // Only the status code counts, not a 200 in the reason phrase.
        {"403 naming 200", "HTTP/1.1 403 Not 200 here\\r\\n\\r\\n", false, {http_tunnel::kMsgErrorResponse}},
        // NTLM is offered only by an HTTP/1.1 407.
        {"HTTP/1.0 407 offering NTLM",
         "HTTP/1.0 407 Auth\\r\\nProxy-Authenticate: NTLM\\r\\n\\r\\n",
         false,
         {http_tunnel::kMsgErrorResponse, "ConnectResponse"}},
        {"HTTP/1.1 407 offering NTLM",
         "HTTP/1.1 407 Auth\\r\\nProxy-Authenticate: NTLM\\r\\nProxy-Authenticate: Basic realm=x\\r\\n\\r\\n",
         false,
         // The handshake starts on a new connection, which this proxy does
         // not take (ScriptedNtlmProxy... has one that does).
         {http_tunnel::kMsgNtlmFailed}},
        {"no answer", "", false, {http_tunnel::kMsgReadFailed}},
        {"a head without end",
         "HTTP/1.1 200 OK\\r\\nX: " + std::string(70000, 'a'),
         false,
         {"No empty line within the first 64 KiB received.", http_tunnel::kMsgReadFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grvtest::ScriptPeer proxy(std::string(kProxyHelpers) + kScriptProxy, {c.answer, c.relay ? "relay" : "close"});
        HttpControl options;
        options.ReadTimeoutSec = 2;
        UseProxy(options, proxy.port, grvtest::kPeerUser, grvtest::kPeerPassword);
        std::string text;
        {
            HttpConnPool pool;
            Logger log;
            HttpResult result;
            DataBuffer body;
            const bool ok =
                pool.quickRequest(TlsUrl(nginx.tlsPort).c_str(), options, body, result, log, nullptr, false);
            text = logText(log);
            EXPECT_EQ(ok, c.lines.empty()) << text;
            if (ok) {
                EXPECT_EQ(str(body), "hello\n");
            }
        }
        for (const char* line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_EQ(proxy.Finish(), connectHead);
    }
}

namespace {

// apache2 as a forward proxy that asks NTLM of every request (mod_auth_gssapi
// with gss-ntlmssp, bound to the connection), letting CONNECT through to
// the ports listed.
grvtest::ApacheOptions NtlmProxy(const std::string& connectPorts) {
    const std::string modules = "/usr/lib/apache2/modules/";
    grvtest::ApacheOptions o;
    // The acceptor takes the NTLMv1 and NTLM2 session responses the own
    // messages send.
    o.env = {"LM_COMPAT_LEVEL=2"};
    o.config = {
        "LoadModule proxy_module " + modules + "mod_proxy.so",
        "LoadModule proxy_connect_module " + modules + "mod_proxy_connect.so",
        "LoadModule proxy_http_module " + modules + "mod_proxy_http.so",
        "ProxyRequests On",
        "AllowCONNECT " + connectPorts,
        "<Proxy \"*\">",
        "  AuthType GSSAPI",
        "  AuthName \"Gorvane proxy\"",
        "  GssapiAllowedMech ntlmssp",
        "  GssapiConnectionBound On",
        "  Require valid-user",
        "</Proxy>",
    };
    return o;
}

} // namespace

// apache2 as a forward proxy that wants NTLM (mod_auth_gssapi with
// gss-ntlmssp, bound to the connection): for https the handshake runs on
// the CONNECT itself, after which the tunnel carries TLS to nginx; a plain
// request answered 407 gets the handshake on a CONNECT of its connection and
// goes out again through it, on the GET road, the request road and a
// download.
TEST_F(ProxyTunnel, ApacheAsksForNtlmOnTheConnect) {
    const grvtest::ApachePeer apache =
        peers.StartApache(NtlmProxy(std::to_string(nginx.tlsPort) + " " + std::to_string(nginx.httpPort)));
    enum class Road { kGet, kRequest, kDownload };
    struct Case {
        const char* name;
        Road road;
        bool tls;
        const char* password;
        const char* line; // in the log
    };
    const Case cases[] = {
        {"https", Road::kGet, true, grvtest::kPeerPassword, "Type3Response: HTTP/1.0 200 Connection Established"},
        {"https, wrong password", Road::kGet, true, "wrong", http_tunnel::kMsgErrorResponse},
        {"http, GET road", Road::kGet, false, grvtest::kPeerPassword, "Retrying after proxy authentication..."},
        {"http, request road", Road::kRequest, false, grvtest::kPeerPassword,
         "Retrying SynchronousRequest after proxy authentication..."},
        {"http, download", Road::kDownload, false, grvtest::kPeerPassword,
         "Retrying Download after proxy authentication..."},
        {"http, wrong password", Road::kGet, false, "wrong", http_tunnel::kMsgErrorResponse},
    };
    grvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpControl options;
        UseProxy(options, apache.port, "GRVTEST/grvuser", c.password);
        HttpConnPool pool;
        Logger log;
        HttpResult result;
        DataBuffer body;
        const int port = c.tls ? nginx.tlsPort : nginx.httpPort;
        const std::string url = std::string(c.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
        bool ok = false;
        if (c.road == Road::kGet) {
            ok = pool.quickRequest(url.c_str(), options, body, result, log, nullptr, false);
        } else if (c.road == Road::kRequest) {
            HttpRequest request;
            ok = pool.synchronousRequest(options, "127.0.0.1", port, c.tls, request, result, body, log, nullptr, false);
        } else {
            ok = pool.downloadToFile(url.c_str(), options, dir.File("got.html").c_str(), false, result, log, nullptr,
                                     false);
            body.clear();
            const std::string got = grvtest::ReadFile(dir.File("got.html"));
            body.append(got.data(), static_cast<unsigned int>(got.size()));
        }
        const std::string text = logText(log);
        const bool right = std::string(c.password) == grvtest::kPeerPassword;
        EXPECT_EQ(ok, right) << text;
        if (right) {
            EXPECT_EQ(result.responseHeader.getStatusCode(), 200u);
            EXPECT_EQ(str(body), "hello\n");
        }
        EXPECT_NE(text.find("Sending CONNECT with NTLM Type3 message to proxy..."), std::string::npos) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

namespace {

// A CHALLENGE message (hex) the scripted NTLM proxies send.
constexpr const char* kNtlmChallenge =
    "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef0000000000000000240024004400000006007017000000"
    "0f"
    "53006500720076006500720002000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";

// An NTLM proxy of two connections: the first CONNECT gets a 407 offering
// NTLM; on the second, the NEGOTIATE message gets the CHALLENGE of args[0]
// (hex) in a 407 that offers Basic too and carries a body, and the
// AUTHENTICATE message on the same connection gets 200 and the tunnel.
// Prints each CONNECT's first line and who the AUTHENTICATE message names.
constexpr const char* kScriptNtlmProxy = R"PY(
s = listen()
c, a = s.accept()
first = recv_head(c, 1)
c.sendall(b'HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n')
c2, a = s.accept()
c.close()
negotiate = recv_head(c2, 1)
challenge = base64.b64encode(bytes.fromhex(args[0])).decode()
c2.sendall(('HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM ' + challenge +
            '\r\nProxy-Authenticate: Basic realm=x\r\nContent-Length: 11\r\n\r\n<b>no</b>!\n').encode())
authenticate = recv_head(c2, 1)
c2.sendall(b'HTTP/1.1 200 Tunnel\r\n\r\n')
relay(c2, authenticate)
c2.close()
def token(head):
    return base64.b64decode(re.search(rb'Proxy-Authorization: NTLM (\S+)\r\n', head).group(1))
m = token(authenticate)
def field(at, enc):
    n, _, off = struct.unpack('<HHI', m[at:at + 8])
    return m[off:off + n].decode(enc)
enc = 'utf-16-le' if struct.unpack('<I', m[60:64])[0] & 1 else 'cp437'
for h in (first, negotiate, authenticate):
    print(h.split(b'\r\n')[0].decode())
print('type1', struct.unpack('<I', token(negotiate)[8:12])[0], 'type3', struct.unpack('<I', m[8:12])[0],
      'domain', field(28, enc), 'user', field(36, enc))
)PY";

} // namespace

// The NTLM handshake on the CONNECT: the challenge is taken from the NTLM
// line alone, the body of the 407 is read before the last leg, and that leg
// goes out on the connection the challenge came on.
TEST_F(ProxyTunnel, ScriptedNtlmProxyGetsTheHandshakeOnOneConnection) {
    grvtest::ScriptPeer proxy(std::string(kProxyHelpers) + kScriptNtlmProxy, {kNtlmChallenge});
    HttpControl options;
    options.ReadTimeoutSec = 5;
    UseProxy(options, proxy.port, "GRVTEST/grvuser", grvtest::kPeerPassword);
    std::string text;
    {
        HttpConnPool pool;
        Logger log;
        HttpResult result;
        DataBuffer body;
        EXPECT_TRUE(pool.quickRequest(TlsUrl(nginx.tlsPort).c_str(), options, body, result, log, nullptr, false))
            << logText(log);
        EXPECT_EQ(str(body), "hello\n");
        text = logText(log);
    }
    const std::string target = "CONNECT 127.0.0.1:" + std::to_string(nginx.tlsPort) + " HTTP/1.1\n";
    EXPECT_EQ(proxy.Finish(), target + target + target + "type1 1 type3 3 domain GRVTEST user grvuser\n");
    const std::size_t at = text.find("NtlmChallenge: ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at, text.find('\n', at) - at).find("Basic"), std::string::npos) << text;
}

// The proxy's credentials go on the CONNECT only: the request inside the
// tunnel reaches the origin without them, on the GET road and the request
// road, through tinyproxy and squid (nginx echoes the field it got).
TEST_F(ProxyTunnel, ProxyCredentialsStayOutOfTheTunnel) {
    const int tinyproxy = peers.StartTinyproxy();
    const int squid = peers.StartSquid(nginx.tlsPort);
    for (int proxy : {tinyproxy, squid}) {
        for (bool getRoad : {true, false}) {
            SCOPED_TRACE(std::string(proxy == squid ? "squid" : "tinyproxy") + (getRoad ? ", GET road" : ", request"));
            HttpControl options;
            UseProxy(options, proxy, grvtest::kPeerUser, grvtest::kPeerPassword);
            HttpConnPool pool;
            Logger log;
            HttpResult result;
            DataBuffer body;
            bool ok = false;
            if (getRoad) {
                ok = pool.quickRequest(TlsUrl(nginx.tlsPort, "/proxy-credentials").c_str(), options, body, result, log,
                                       nullptr, false);
            } else {
                HttpRequest request;
                request.setPath("/proxy-credentials");
                ok = pool.synchronousRequest(options, "127.0.0.1", nginx.tlsPort, true, request, result, body, log,
                                             nullptr, false);
            }
            ASSERT_TRUE(ok) << logText(log);
            EXPECT_EQ(str(body), "[]\n");
        }
    }
}

namespace {

// A proxy that asks NTLM of every connection, as curl --proxy-ntlm expects
// of one: the NEGOTIATE message gets the CHALLENGE of args[0] (hex) in a
// 407, and an AUTHENTICATE message naming GRVTEST\grvuser lets the
// connection through: a CONNECT to a tunnel, a plain request to its origin,
// sent on in origin form without the fields meant for the proxy. Serves
// connections, each on a thread, until a request with the method STOP.
constexpr const char* kScriptNtlmPlainProxy = R"PY(
from urllib.parse import urlsplit
def token(value):
    return base64.b64decode(value.split(b' ', 1)[1])
def names(m):
    enc = 'utf-16-le' if struct.unpack('<I', m[60:64])[0] & 1 else 'cp437'
    def field(at):
        n, _, off = struct.unpack('<HHI', m[at:at + 8])
        return m[off:off + n].decode(enc)
    return field(28), field(36)
def answer(c, status, more=b''):
    c.sendall(b'HTTP/1.1 ' + status + b'\r\n' + more + b'Content-Length: 0\r\n\r\n')
def serve(c):
    authed = False
    for head, lines, method, target, body in each_request(c):
        fields = [l for l in lines[1:] if not l.lower().startswith((b'proxy-authorization:', b'proxy-connection:'))]
        offer = [l.split(b':', 1)[1].strip() for l in lines[1:] if l.lower().startswith(b'proxy-authorization:')]
        if method == b'STOP':
            return True
        if offer and offer[0].startswith(b'NTLM '):
            m = token(offer[0])
            kind = struct.unpack('<I', m[8:12])[0]
            if kind == 1:
                answer(c, b'407 Auth', b'Proxy-Authenticate: NTLM ' + base64.b64encode(bytes.fromhex(args[0])) + b'\r\n')
                continue
            authed = kind == 3 and names(m) == ('GRVTEST', 'grvuser')
        if not authed:
            answer(c, b'407 Auth', b'Proxy-Authenticate: NTLM\r\n')
            continue
        if method == b'CONNECT':
            answer(c, b'200 Tunnel')
            relay(c, head)
            return
        url = urlsplit(target.decode())
        t = socket.create_connection((url.hostname, url.port or 80))
        path = (url.path or '/') + ('?' + url.query if url.query else '')
        t.sendall(method + b' ' + path.encode() + b' HTTP/1.1\r\n' + b'\r\n'.join(fields) + b'\r\n\r\n' + body)
        reply = recv_head(t)
        n = [int(l.split(b':')[1]) for l in reply.split(b'\r\n') if l.lower().startswith(b'content-length:')]
        reply += recv_exact(t, n[0] + reply.index(b'\r\n\r\n') + 4 - len(reply)) if n else b''
        t.close()
        c.sendall(reply)
stop = threading.Event()
def run(c):
    if serve(c):
        stop.set()
    c.close()
serve_all(listen(), stop, run)
)PY";

// An origin that prints each request it receives: its line (without the
// version), its body, and whether it bore proxy credentials; "MARK" lines
// between them are the test's own. /r redirects to localhost on its port,
// /s from there back to 127.0.0.1; /p answers 407 offering NTLM as a proxy
// would; anything else 200. Serves until a request with the method STOP.
constexpr const char* kScriptPrintingOrigin = R"PY(
stop = threading.Event()
def serve(c):
    for head, lines, method, target, body in each_request(c):
        bore = [l for l in lines[1:] if l.lower().startswith(b'proxy-authorization:')]
        print(method.decode(), target.decode(), '[' + body.decode() + ']', 'with proxy credentials' if bore else '', flush=True)
        if method == b'STOP':
            stop.set()
            return
        port = s.getsockname()[1]
        if target.endswith(b'/r'):
            c.sendall(b'HTTP/1.1 302 Found\r\nLocation: http://localhost:%d/s\r\nContent-Length: 0\r\n\r\n' % port)
        elif target.endswith(b'/s'):
            c.sendall(b'HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%d/x\r\nContent-Length: 0\r\n\r\n' % port)
        elif target.endswith(b'/p'):
            c.sendall(b'HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n')
        else:
            c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok')
s = listen()
serve_all(s, stop, serve)
)PY";

} // namespace

// A proxy that asks NTLM of a plain request and lets CONNECT through: on
// every road, with the proxy in the component's fields or in http_proxy,
// the origin (a printing peer) receives what it receives from curl
// --proxy-ntlm -L through the same proxy: the request in origin form, its
// body, and no proxy credentials, twice (the second call ours makes goes
// through the tunnel the first left open); a redirect to another host and
// back goes through a tunnel to each, and the origin's own 407 is its
// answer, no proxy's. The roads are the rows of ntlm-proxy-roads.txt.
TEST_F(ProxyTunnel, NtlmProxyCredentialsReachTheProxyAlone) {
    grvtest::ScriptPeer printing(std::string(kProxyHelpers) + kScriptPrintingOrigin);
    const int origin = printing.port;
    grvtest::ScriptPeer proxy(std::string(kProxyHelpers) + kScriptNtlmPlainProxy, {kNtlmChallenge});
    const std::string login = "GRVTEST/grvuser";
    const std::string originUrl = "http://127.0.0.1:" + std::to_string(origin);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port);
    const std::string variable =
        "http://GRVTEST%2Fgrvuser:" + std::string(grvtest::kPeerPassword) + "@127.0.0.1:" + std::to_string(proxy.port);
    constexpr const char* kForm = "a=1";
    constexpr const char* kMimeType = "text/plain";
    constexpr const char* kMimeBody = "hello";
    constexpr unsigned int kTaskLimitMs = 30000;
    constexpr int kCalls = 2;
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(v);
    // What the origin receives from here on is told apart by the runner.
    const auto mark = [&](const std::string& runner) {
        grvtest::RunProgram({"curl", "-s", "-m", "5", "--noproxy", "*", "-X", "MARK", originUrl + "/" + runner});
    };
    std::string ours, curl;
    for (const std::vector<std::string>& row :
         grvtest::ReadTable(std::string(GRV_TEST_DATA_DIR) + "/http/ntlm-proxy-roads.txt", " | ")) {
        ASSERT_GE(row.size(), 2u);
        const std::string& road = row[0];
        const bool inVariable = row[1] != "options";
        const std::string path = row.size() > 2 ? row[2] : "/x";
        const std::string url = originUrl + path;
        const std::string name = road + ", " + row[1] + ", " + path + ": ";
        ClsHttp http;
        if (inVariable) {
            setenv(row[1].c_str(), variable.c_str(), 1);
            http.options().UseIEProxy = 1;
        } else {
            UseProxy(http.options(), proxy.port, login.c_str(), grvtest::kPeerPassword);
        }
        XString target, text, mime;
        target.setFromUtf8(url.c_str());
        DataBuffer bytes;
        const bool background = road.starts_with("background ");
        const std::string method = background ? road.substr(std::strlen("background ")) : road;
        const auto synchronous = [&] {
            ClsHttpRequest request;
            request.setPath(path.c_str());
            std::unique_ptr<ClsHttpResponse> response(
                http.SynchronousRequest("127.0.0.1", origin, false, request, nullptr));
            return response != nullptr && response->getStatusCode() == http_status::kOk;
        };
        const auto call = [&] {
            if (background) {
                if (method == "SynchronousRequest") {
                    http.setUseBackgroundThread(true);
                    synchronous();
                } else {
                    http.queueBackgroundTask(BgMethod::QuickGet, "QuickGet",
                                             [&](ClsBgTask& task) { task.pushStringArg(target); });
                }
                const bool done = http.waitForBackgroundTask(kTaskLimitMs) && http.backgroundTaskResult();
                std::unique_ptr<ClsHttpResponse> last(http.takeLastResponse());
                return done;
            }
            if (method == "QuickGet")
                return http.QuickGet(target, bytes, false, nullptr, http.getLog());
            if (method == "QuickGetStr")
                return http.QuickGetStr(target, text, false, nullptr, http.getLog());
            if (method == "SynchronousRequest")
                return synchronous();
            std::unique_ptr<ClsHttpResponse> response;
            if (method == "PostUrlEncoded") {
                ClsHttpRequest request;
                request.AddParam("a", "1");
                response.reset(http.PostUrlEncoded(target, request, false, nullptr, http.getLog()));
            } else if (method == "PostMime") {
                // The caller's MIME text frames its body itself.
                mime.setFromUtf8((std::string("Content-Type: ") + kMimeType + "\r\nContent-Length: " +
                                  std::to_string(std::strlen(kMimeBody)) + "\r\n\r\n" + kMimeBody)
                                     .c_str());
                response.reset(http.PostMime(target, mime, false, nullptr, http.getLog()));
            } else {
                ADD_FAILURE() << "no such road: " << road;
            }
            return response != nullptr && response->getStatusCode() == http_status::kOk;
        };
        // The second call goes on the connection the first left open.
        mark("ours");
        bool ok = true;
        for (int n = 0; n < kCalls; ++n)
            ok = call() && ok;
        ours += name + (ok ? "succeeded" : "failed") + "\n";
        std::vector<std::string> run = {"curl", "-sL", "-o", "/dev/null", "-w", "%{http_code}", "--proxy-ntlm"};
        if (!inVariable)
            run.insert(run.end(), {"-x", proxyUrl, "-U", login + ":" + grvtest::kPeerPassword});
        if (method == "PostUrlEncoded")
            run.insert(run.end(), {"-d", kForm});
        else if (method == "PostMime")
            run.insert(run.end(), {"-H", std::string("Content-Type: ") + kMimeType, "--data-binary", kMimeBody});
        run.push_back(url);
        bool curlOk = true;
        mark("curl");
        for (int n = 0; n < kCalls; ++n) {
            const grvtest::RunResult r = grvtest::RunProgram(run);
            curlOk = r.status == 0 && r.out == "200" && curlOk;
        }
        unsetenv(row[1].c_str());
        curl += name + (curlOk ? "succeeded" : "failed") + "\n";
    }
    grvtest::RunProgram({"curl", "-s", "-m", "5", "--noproxy", "*", "-X", "STOP", proxyUrl});
    grvtest::RunProgram({"curl", "-s", "-m", "5", "--noproxy", "*", "-X", "STOP", originUrl});
    EXPECT_EQ(proxy.Finish(), "");
    // Each runner's rows in turn, each with what the origin received.
    std::istringstream printed(printing.Finish());
    std::istringstream oursRows(ours), curlRows(curl);
    std::string line, verdict, oursText, curlText;
    std::string* into = nullptr;
    while (std::getline(printed, line)) {
        if (line.starts_with("MARK ")) {
            const bool toOurs = line.starts_with("MARK /ours");
            std::getline(toOurs ? oursRows : curlRows, verdict);
            into = toOurs ? &oursText : &curlText;
            *into += "\n" + verdict + ": ";
        } else if (into != nullptr && !line.starts_with("STOP ")) {
            *into += line + "; ";
        }
    }
    EXPECT_EQ(oursText, curlText);
}
