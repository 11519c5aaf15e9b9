// https through an HTTP proxy's CONNECT tunnel to nginx speaking TLS 1.0:
// through tinyproxy and squid (Basic proxy authentication, squid letting
// CONNECT reach only the test's TLS port), judged by nginx's body and access
// log; and through a scripted proxy that relays to nginx after whatever
// answer a case gives, which also shows the CONNECT request as it arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "netlib/core/DataBuffer.h"
#include "netlib/core/Logger.h"
#include "netlib/http/ClsHttp.h"
#include "netlib/http/HttpClient.h"
#include "netlib/http/HttpConnPool.h"
#include "netlib/http/HttpControl.h"
#include "netlib/http/HttpResponseHeader.h"
#include "netlib/text/TextServices.h"
#include "tests/netlib/http/HttpTestText.h"
#include "tests/netlib/transport/ScriptPeer.h"
#include "tests/support/LoopbackPeers.h"
#include "tests/support/TestSupport.h"

using namespace tessik;

namespace {

using grvtest::logText;
using grvtest::str;

class ProxyTunnel : public grvtest::LoopbackPeerTest {
protected:
    void SetUp() override {
        installTextServices();
        grvtest::NginxOptions opts;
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
        EXPECT_NE(line.find(" 200 GET https://127.0.0.1:" + std::to_string(nginx.tlsPort) + "/ HTTP/1.1"),
                  std::string::npos)
            << line;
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
    EXPECT_NE(lines[1].find(" 200 GET https://127.0.0.1:" + std::to_string(nginx.tlsPort) + "/big.txt HTTP/1.1"),
              std::string::npos)
        << lines[1];
}

namespace {

// A proxy of one connection: keeps the CONNECT head, answers with args[0]
// (escapes allowed), and when args[1] is "relay" pipes bytes both ways to
// the target the CONNECT named until either side closes. Prints the head.
constexpr const char* kScriptProxy = R"PY(
import select
s = listen()
c, a = s.accept()
head = b''
while b'\r\n\r\n' not in head:
    b = c.recv(1)
    if not b:
        break
    head += b
c.sendall(args[0].encode().decode('unicode_escape').encode('latin-1'))
if args[1] == 'relay':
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
         {http_pool::kMsgProxyNtlmNotAvailable, http_tunnel::kMsgNtlmFailed}},
        {"no answer", "", false, {http_tunnel::kMsgReadFailed}},
        {"a head without end",
         "HTTP/1.1 200 OK\\r\\nX: " + std::string(70000, 'a'),
         false,
         {"No empty line within the first 64 KiB received.", http_tunnel::kMsgReadFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grvtest::ScriptPeer proxy(kScriptProxy, {c.answer, c.relay ? "relay" : "close"});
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
