// The connection object against real peers: nginx directly, through SOCKS
// (microsocks, dante), through an HTTP proxy (tinyproxy) and from a bind
// address; the capture peer receives rendered requests byte for byte; TLS
// connects and tunnels that cannot be made say why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlib/core/DataBuffer.h"
#include "netlib/core/Logger.h"
#include "netlib/core/StringBuffer.h"
#include "netlib/http/HttpClient.h"
#include "netlib/http/HttpControl.h"
#include "netlib/http/HttpRequest.h"
#include "netlib/http/HttpResponseHeader.h"
#include "netlib/text/TextServices.h"
#include "netlib/transport/SChannelTessik.h"
#include "netlib/transport/TessikSocket.h"
#include "tests/support/LoopbackPeers.h"
#include "tests/support/TestSupport.h"

using namespace tessik;

namespace {

constexpr const char* kProxyAuth = "Proxy-Authorization: Basic Z3J2dXNlcjpQdy0xMjM0\r\n"; // grvuser:Pw-1234

std::string logText(Logger& log) {
    StringBuffer sb;
    log.getLogText(sb);
    return sb.getString();
}

// Sends through the client's Output side and returns the response head (a
// HEAD request leaves nothing unread behind it).
std::string roundTrip(HttpClient& client, const std::string& request) {
    Logger log;
    DataBuffer bytes;
    bytes.append(request.data(), static_cast<unsigned int>(request.size()));
    EXPECT_TRUE(client.writeDb(bytes, nullptr, log)) << logText(log);
    DataBuffer head;
    client.connection().receiveUntilBlankLine(head, 0, log, nullptr);
    return std::string(reinterpret_cast<const char*>(head.getData()), head.getSize());
}

std::string getRequest(int port, const std::string& target, const std::string& extra = {}) {
    return "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

struct ReachCase {
    const char* name;
    int socksVersion;
    int socksPort;
    std::string user;
    int proxyPort;
    const char* bind;
    bool keptAlive; // tinyproxy closes after every answer
};

// Each case connects to nginx, sends a request and connects again by name.
void reachNginx(const grvtest::NginxPeer& nginx, const std::vector<ReachCase>& cases) {
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpControl opts;
        opts.UseIEProxy = 0;
        opts.setSocksVersion(c.socksVersion);
        opts.setSocksHostname("127.0.0.1");
        opts.setSocksPort(c.socksPort);
        opts.setSocksUsername(c.user.c_str());
        opts.setSocksPassword(c.user.empty() ? "" : grvtest::kPeerPassword);
        if (c.proxyPort != 0) {
            opts.ProxyDomain.setString("127.0.0.1");
            opts.ProxyPort = static_cast<std::uint32_t>(c.proxyPort);
        }
        opts.bindAddress.setString(c.bind);
        HttpClient client;
        Logger log;
        bool fresh = false;
        ASSERT_TRUE(client.httpConnect(opts, "127.0.0.1", nginx.httpPort, false, log, nullptr, fresh)) << logText(log);
        EXPECT_TRUE(fresh);
        const std::string target =
            c.proxyPort != 0 ? "http://127.0.0.1:" + std::to_string(nginx.httpPort) + "/" : std::string("/");
        const std::string extra = c.proxyPort != 0 ? kProxyAuth : "";
        EXPECT_EQ(roundTrip(client, getRequest(nginx.httpPort, target, extra)).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        if (*c.bind != '\0') {
            StringBuffer ip;
            int localPort = 0;
            ASSERT_TRUE(client.connection().socket().getLocalAddress(ip, localPort, log));
            EXPECT_STREQ(ip.getString(), c.bind);
        }
        // An open connection is reused as it is; one the peer closed is not
        // (its close may trail the answer a little).
        if (!c.keptAlive)
            grvtest::WaitFor([&] { return client.connection().socket().idleInputPending(); }, [](bool v) { return v; });
        ASSERT_TRUE(client.httpConnect(opts, "LOCALHOST", nginx.httpPort, false, log, nullptr, fresh));
        EXPECT_EQ(fresh, !c.keptAlive);
        EXPECT_STREQ(client.recordedHost().getString(), "localhost");
        client.closeAfterSendFailure(log);
        EXPECT_EQ(client.recordedHost().getSize(), 0);
        EXPECT_FALSE(client.isConnected(false));
    }
}

class HttpConnection : public grvtest::LoopbackPeerTest {
protected:
    void SetUp() override {
        installTextServices();
        options.UseIEProxy = 0;
    }
    HttpControl options;
};

} // namespace

TEST(HttpClientHost, RecordedHostIsTheBareLowerCaseName) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTPS://WWW.Example.COM:8080/path/x", "www.example.com"},
        {"  plain.Example  ", "plain.example"},
        {"caf\xC3\x89.example", "caf\xC3\x89.example"}, // UTF-8 bytes stay as they are
        {"[::1]:8080", "::1"},
        {"http://[2001:DB8::1]/x", "2001:db8::1"},
        {"::1", "::1"},
    };
    for (const auto& [in, want] : cases) {
        StringBuffer out;
        HttpClient::normalizeHost(in, out);
        EXPECT_STREQ(out.getString(), want) << in;
    }
}

TEST_F(HttpConnection, DirectSocksProxyAndBindAddressReachNginx) {
    const grvtest::NginxPeer nginx = peers.StartNginx();
    const int microsocks = peers.StartMicrosocks();
    const int tinyproxy = peers.StartTinyproxy();
    reachNginx(nginx, {
                          {"direct", 0, 0, "", 0, "", true},
                          {"microsocks", 5, microsocks, grvtest::kPeerUser, 0, "", true},
                          {"tinyproxy", 0, 0, "", tinyproxy, "", false},
                          {"bind address", 0, 0, "", 0, "127.0.0.2", true},
                      });
}

// A peer of its own: a release without dante leaves this test out.
TEST_F(HttpConnection, DanteSocksReachesNginx) {
    const grvtest::NginxPeer nginx = peers.StartNginx();
    const int dante = peers.StartDante();
    reachNginx(nginx, {
                          {"dante SOCKS4", 4, dante, "", 0, "", true},
                          {"dante SOCKS5", 5, dante, peers.DanteUser(), 0, "", true},
                      });
}

// https to nginx's TLS 1.0 port: direct, over a SOCKS5 connection the TLS
// channel takes over, and from a bind address; a kept-alive connection is
// reused as it is.
TEST_F(HttpConnection, HttpsDirectThroughSocksAndFromABindAddress) {
    peers.TrustCertificate();
    const grvtest::NginxPeer nginx = peers.StartNginx();
    const int microsocks = peers.StartMicrosocks();
    struct Case {
        const char* name;
        int socksPort;
        const char* bind;
    };
    const Case cases[] = {{"direct", 0, ""}, {"microsocks", microsocks, ""}, {"bind address", 0, "127.0.0.2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpControl opts;
        opts.UseIEProxy = 0;
        if (c.socksPort != 0) {
            opts.setSocksVersion(5);
            opts.setSocksHostname("127.0.0.1");
            opts.setSocksPort(c.socksPort);
            opts.setSocksUsername(grvtest::kPeerUser);
            opts.setSocksPassword(grvtest::kPeerPassword);
        }
        opts.bindAddress.setString(c.bind);
        HttpClient client;
        Logger log;
        for (int round = 0; round < 2; ++round) {
            bool fresh = false;
            ASSERT_TRUE(client.httpConnect(opts, "127.0.0.1", nginx.tlsPort, true, log, nullptr, fresh))
                << logText(log);
            EXPECT_EQ(fresh, round == 0);
            HttpRequest request;
            HttpResult result;
            DataBuffer body;
            ASSERT_TRUE(client.synchronousRequest(opts, "127.0.0.1", nginx.tlsPort, true, request, result, body, log,
                                                  nullptr, false))
                << logText(log);
            EXPECT_EQ(result.responseHeader.getStatusCode(), 200u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.getData()), body.getSize()), "hello\n");
        }
        if (*c.bind != '\0') {
            StringBuffer ip;
            int localPort = 0;
            ASSERT_TRUE(client.connection().tlsChannel()->getSocket()->getLocalAddress(ip, localPort, log));
            EXPECT_STREQ(ip.getString(), c.bind);
        }
        client.closeConnection(opts, nullptr, log);
        EXPECT_FALSE(client.isConnected(true));
    }
}

TEST_F(HttpConnection, CapturePeerReceivesRenderedRequestsWhole) {
    const int port = peers.StartCaptureServer();
    HttpClient client;
    Logger log;
    bool fresh = false;
    ASSERT_TRUE(client.httpConnect(options, "127.0.0.1", port, false, log, nullptr, fresh)) << logText(log);

    HttpRequest post;
    post.setVerb("POST");
    post.setHeader("Content-Type", "application/x-www-form-urlencoded");
    post.setHeader("Host", "127.0.0.1");
    post.addParam("a", "a");
    post.addParam("ac", "Entry & more");
    DataBuffer wire;
    StringBuffer headerText;
    ASSERT_TRUE(post.generateRequest(wire, headerText, nullptr, nullptr, nullptr, log));
    const std::string postBytes(reinterpret_cast<const char*>(wire.getData()), wire.getSize());
    EXPECT_EQ(roundTrip(client, postBytes).rfind("HTTP/1.1 200", 0), 0u);

    // The streamed multipart writer straight onto the connection.
    grvtest::TempDir dir;
    const std::string file = dir.File("notes.txt");
    ASSERT_TRUE(grvtest::WriteFile(file, grvtest::TextLike(200000, 3)));
    HttpRequest upload;
    upload.setVerb("POST");
    upload.setPath("/up");
    upload.setHeader("Content-Type", "multipart/form-data");
    upload.addParam("label", "Pain diary");
    auto* item = new HttpRequestItem;
    item->name.setFromUtf8("file");
    item->filePath.setFromUtf8(file.c_str());
    item->stream = true;
    upload.reqData().addItem(item);
    StringBuffer uploadHead;
    ASSERT_TRUE(upload.sendMultipartRequest("127.0.0.1", options, StringBuffer(), StringBuffer(), nullptr, client,
                                            uploadHead, log, nullptr, false))
        << logText(log);
    DataBuffer head;
    client.connection().receiveUntilBlankLine(head, 0, log, nullptr);

    const std::vector<std::string> captured = peers.CapturedRequests(port, 2);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0], postBytes);
    EXPECT_EQ(captured[1].rfind(uploadHead.getString(), 0), 0u);
    const grvtest::RunResult parsed = grvtest::Python(R"PY(
import sys, email.parser, email.policy
raw = sys.stdin.buffer.read()
head, _, body = raw.partition(b"\r\n\r\n")
fields = dict((k.strip().lower(), v.strip()) for k, _, v in (l.partition(b":") for l in head.split(b"\r\n")[1:]))
assert int(fields[b"content-length"]) == len(body)
msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(b"Content-Type: " + fields[b"content-type"] + b"\r\n\r\n" + body)
for p in msg.iter_parts():
    print(p.get_param("name", header="content-disposition"), p.get("Content-Type", "-"), len(p.get_payload(decode=True)))
)PY",
                                                      {}, captured[1]);
    EXPECT_EQ(parsed.out + parsed.err, "label - 10\nfile text/plain 200000\n");
}

TEST_F(HttpConnection, TlsConnectFailuresAndTunnelsSayWhy) {
    struct Case {
        const char* name;
        int port;
        bool proxy;
        std::vector<const char*> lines;
    };
    const grvtest::ClosedLoopbackPort closed;
    const int closedPort = closed.port();
    const Case cases[] = {
        {"https to a closed port", closedPort, false, {kMsgConnectFailed, "Failed to connect."}},
        {"tunnel to a closed proxy", 443, true, {http_tunnel::kMsgProxyConnectFailed, "Failed to connect."}},
        {"TLS on port 80", 80, false, {"SSL on port 80 is probably incorrect!", "Failed to connect."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpControl opts;
        opts.UseIEProxy = 0;
        if (c.proxy) {
            opts.ProxyDomain.setString("127.0.0.1");
            opts.ProxyPort = static_cast<std::uint32_t>(closedPort);
        }
        HttpClient client;
        Logger log;
        bool fresh = true;
        EXPECT_FALSE(client.httpConnect(opts, "127.0.0.1", c.port, true, log, nullptr, fresh));
        EXPECT_FALSE(fresh);
        const std::string text = logText(log);
        for (const char* line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // Plain HTTP to 443 only warns; the connect itself then decides.
    const int port = peers.StartCaptureServer();
    HttpClient client;
    Logger log;
    bool fresh = false;
    EXPECT_FALSE(client.httpConnect(options, "127.0.0.1", 443, false, log, nullptr, fresh));
    EXPECT_NE(logText(log).find("No SSL on port 443 is probably incorrect!"), std::string::npos);
    EXPECT_TRUE(client.httpConnect(options, "127.0.0.1", port, false, log, nullptr, fresh));
}
