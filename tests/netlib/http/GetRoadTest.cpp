// The GET road (one GET, its retries and its redirects) against nginx, whose
// access log counts what reached it ("$server_addr $connection
// $connection_requests $status $request"), and against the capture peer and
// scripted servers for the answers nginx does not give: the request heads
// are judged whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "netlib/core/DataBuffer.h"
#include "netlib/core/Logger.h"
#include "netlib/http/HttpClient.h"
#include "netlib/http/HttpConnPool.h"
#include "netlib/http/HttpControl.h"
#include "netlib/http/HttpResponseHeader.h"
#include "netlib/streams/Output.h"
#include "netlib/text/TextServices.h"
#include "platform/Winsock.h"
#include "tests/netlib/http/AuthTestSupport.h"
#include "tests/netlib/transport/ScriptPeer.h"
#include "tests/support/LoopbackPeers.h"
#include "tests/support/TestSupport.h"

using namespace tessik;

namespace {

using authtest::canned;
using authtest::logText;
const auto& str = authtest::text;

constexpr int kHops = 10;

// nginx locations of the tests: a chain of redirects /hop/N -> /hop/N-1 ->
// ... -> /hop/0, an answer that is always 503, a redirect that goes down
// to plain HTTP (to the whoami of the plain port), one that sets a cookie,
// and one to another letter case of the host.
std::vector<std::string> serverLines() {
    std::vector<std::string> lines = {
        "location = /hop/0 { return 200 \"landed\\n\"; }",
        "location = /busy { return 503; }",
        "location = /down { return 302 http://127.0.0.1:{httpPort}/whoami; }",
        "location = /cookie-move { add_header Set-Cookie \"moved=1; Path=/\"; return 302 /echo; }",
        "location = /echo { return 200 \"[$http_cookie]\\n\"; }",
        "location = /upper { return 302 http://WWW.Redirect.TEST:{httpPort}/hop/0; }",
    };
    for (int n = 1; n < kHops; ++n) {
        lines.push_back("location = /hop/" + std::to_string(n) + " { return 302 /hop/" + std::to_string(n - 1) + "; }");
    }
    return lines;
}

class GetRoad : public grvtest::LoopbackPeerTest {
protected:
    void SetUp() override {
        installTextServices();
        options.UseIEProxy = 0;
        platform::SetResolverHook(
            [](const std::string& host) { return host == "www.redirect.test" ? "127.0.0.1" : ""; });
    }
    void TearDown() override { platform::SetResolverHook({}); }

    void StartNginx() {
        grvtest::NginxOptions opts;
        opts.loopbackHosts = 2;
        opts.serverLines = serverLines();
        nginx = peers.StartNginx(opts);
    }

    std::string Url(const std::string& path, bool tls = false, const char* host = "127.0.0.1") const {
        return std::string(tls ? "https://" : "http://") + host + ":" +
               std::to_string(tls ? nginx.tlsPort : nginx.httpPort) + path;
    }

    // The GET road through the pool: "ok STATUS BODY" or "failed STATUS".
    std::string Get(const std::string& url, Logger& log) {
        HttpResult result;
        DataBuffer body;
        const bool ok = pool.quickRequest(url.c_str(), options, body, result, log, nullptr, false);
        return (ok ? "ok " : "failed ") + std::to_string(result.responseHeader.getStatusCode()) +
               (ok ? " " + str(body) : "");
    }

    HttpControl options;
    HttpConnPool pool;
    grvtest::NginxPeer nginx;
};

} // namespace

TEST_F(GetRoad, RedirectChainsEndAfterEightHopsAnd503IsRetried) {
    StartNginx();
    struct Case {
        const char* path;
        std::uint32_t retries;
        const char* want;
        const char* line; // in the log, or ""
    };
    const Case cases[] = {
        {"/hop/8", 0, "ok 200 landed\n", ""},
        {"/hop/9", 0, "failed", "Aborted to avoid infinite redirects."},
        {"/busy", 2, "ok 503", ""},
        {"/busy", 0, "ok 503", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " retries " + std::to_string(c.retries));
        options.UnavailableRetryCount = c.retries;
        options.UnavailableRetryWaitMs = 20;
        Logger log;
        const std::string got = Get(Url(c.path), log);
        EXPECT_EQ(got.substr(0, std::string(c.want).size()), c.want) << logText(log);
        EXPECT_NE(logText(log).find(c.line), std::string::npos) << logText(log);
    }
    // Eight redirects and the landing; nine requests, the ninth redirect
    // not followed; three sends of /busy, then one.
    std::vector<std::string> want;
    for (int n = 8; n >= 0; --n)
        want.push_back(std::string(n == 0 ? "200" : "302") + " GET /hop/" + std::to_string(n) + " HTTP/1.1");
    for (int n = 9; n >= 1; --n)
        want.push_back("302 GET /hop/" + std::to_string(n) + " HTTP/1.1");
    for (int n = 0; n < 4; ++n)
        want.push_back("503 GET /busy HTTP/1.1");
    EXPECT_EQ(grvtest::NginxAccessRequests(nginx, want.size()), want);
}

TEST_F(GetRoad, CredentialsStayWithTheirHostAndOffAPlainHop) {
    peers.TrustCertificate();
    StartNginx();
    options.Login.setFromUtf8(grvtest::kPeerUser);
    options.Password.setFromUtf8(grvtest::kPeerPassword);
    const std::string basic = "[Basic Z3J2dXNlcjpQdy0xMjM0]\n"; // grvuser:Pw-1234
    struct Case {
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {Url("/to-whoami"), "ok 200 " + basic},
        // To 127.0.0.2: another host.
        {Url("/elsewhere"), "ok 200 []\n"},
        // From https down to http on the same host.
        {Url("/down", true), "ok 200 []\n"},
        {Url("/down"), "ok 200 " + basic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Logger log;
        EXPECT_EQ(Get(c.url, log), c.want) << logText(log);
        EXPECT_STREQ(options.Login.getUtf8(), grvtest::kPeerUser);
    }
}

TEST_F(GetRoad, RedirectsKeepTheirCookiesAndTheConnection) {
    StartNginx();
    grvtest::TempDir dir;
    options.CookieDir.setString(dir.Path().c_str());
    Logger log;
    EXPECT_EQ(Get(Url("/cookie-move"), log), "ok 200 [moved=1]\n") << logText(log);
    // The same host in other letter case goes on on the open connection.
    EXPECT_EQ(Get(Url("/upper", false, "www.redirect.test"), log), "ok 200 landed\n") << logText(log);
    EXPECT_NE(logText(log).find("Using existing connection for redirect..."), std::string::npos);
    const std::vector<grvtest::NginxAccessLine> lines = grvtest::NginxAccessLog(nginx, 4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].connection, lines[2].connection) << lines[2].rest << "\n" << lines[3].rest;
    EXPECT_EQ(lines[3].requests, 2) << lines[3].rest;

    // Not followed: the 302 is the answer and the target is absolute.
    options.FollowRedirects = 0;
    HttpResult result;
    DataBuffer body;
    Logger quiet;
    ASSERT_TRUE(pool.quickRequest(Url("/hop/2").c_str(), options, body, result, quiet, nullptr, false));
    EXPECT_EQ(result.responseHeader.getStatusCode(), 302u);
    EXPECT_EQ(result.redirectPending, 1);
    EXPECT_STREQ(result.redirectUrl.getString(), Url("/hop/1").c_str());
}

namespace {

// The first line of each request head.
std::vector<std::string> requestLines(const std::vector<std::string>& requests) {
    std::vector<std::string> out;
    for (const std::string& r : requests)
        out.push_back(r.substr(0, r.find("\r\n")));
    return out;
}

} // namespace

TEST_F(GetRoad, ScriptedAnswersOnTheRoad) {
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> script;
        std::string want;
        std::vector<std::string> requests; // request lines the server saw
        const char* line;                  // in the log, or ""
    };
    const Case cases[] = {
        {"location with spaces",
         "/from",
         {canned("302 Found", "Location: /a b c\r\n", ""), canned("200 OK", "", "moved")},
         "ok 200 moved",
         {"GET /from HTTP/1.1", "GET /a%20b%20c HTTP/1.1"},
         ""},
        {"page not found in the location",
         "/from",
         {canned("302 Found", "Location: /errors/pagenotfound.html\r\n", "")},
         "failed 302",
         {"GET /from HTTP/1.1"},
         "This is actually a page-not-found error."},
        {"no location",
         "/from",
         {canned("301 Moved", "", "")},
         "failed 301",
         {"GET /from HTTP/1.1"},
         "Got 301/302 redirect, but no new location."},
        {"100 then the answer",
         "/c",
         {"HTTP/1.1 100 Continue\r\n\r\n" + canned("200 OK", "", "after")},
         "ok 200 after",
         {"GET /c HTTP/1.1"},
         ""},
        // Asked again on new connections with the depth one higher each
        // time: six sends from depth 0.
        {"garbage for a head",
         "/g",
         {"junk\r\nmore junk\r\n\r\n"},
         "failed 0",
         std::vector<std::string>(6, "GET /g HTTP/1.1"),
         "Invalid response header received"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = peers.StartCaptureServer(c.script);
        Logger log;
        HttpConnPool fresh;
        HttpResult result;
        DataBuffer body;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + c.path;
        const bool ok = fresh.quickRequest(url.c_str(), options, body, result, log, nullptr, false);
        const std::string got = (ok ? "ok " : "failed ") + std::to_string(result.responseHeader.getStatusCode()) +
                                (ok ? " " + str(body) : "");
        EXPECT_EQ(got, c.want) << logText(log);
        EXPECT_EQ(requestLines(peers.CapturedRequests(port, c.requests.size())), c.requests);
        EXPECT_NE(logText(log).find(c.line), std::string::npos) << logText(log);
        peers.Stop(port);
    }
}

TEST_F(GetRoad, AnHtmlPageWithoutAHeadIsA200) {
    grvtest::ScriptPeer old(R"PY(
s = listen()
c, a = s.accept()
recv_head(c)
c.sendall(b'<HTML><body>\r\n\r\nno head</body></HTML>')
c.close()
)PY");
    Logger log;
    HttpResult result;
    DataBuffer body;
    const std::string url = "http://127.0.0.1:" + std::to_string(old.port) + "/";
    ASSERT_TRUE(pool.quickRequest(url.c_str(), options, body, result, log, nullptr, false)) << logText(log);
    EXPECT_EQ(result.responseHeader.getStatusCode(), 200u);
    EXPECT_EQ(str(body), "<HTML><body>\r\n\r\nno head</body></HTML>");
}

namespace {

// A memory output that notes the largest room asked of it.
class NotingOutput : public OutputDataBuffer {
public:
    explicit NotingOutput(DataBuffer* target) : OutputDataBuffer(target) {}
    bool ensureCapacity(std::uint32_t n) override {
        largest = std::max(largest, n);
        return OutputDataBuffer::ensureCapacity(n);
    }
    std::uint32_t largest = 0;
};

} // namespace

// A 3 GB Content-Length under a 1 MB limit is refused at once, before any
// room is asked for; without a limit the room asked for stays bounded.
TEST_F(GetRoad, AnnouncedLengthsPastTheLimitAreRefusedBeforeAnyReservation) {
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::uint32_t largestRoom;
        const char* line;
    };
    const Case cases[] = {
        {"limit 1 MB", 1024 * 1024, 0, "Content length more than the maximum allowed"},
        {"no limit", 0, static_cast<std::uint32_t>(http_conn::kMaxBodyReserve), "Failed to get response data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = peers.StartCaptureServer(
            std::vector<std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\nConnection: close\r\n\r\nabc"});
        options.MaxResponseSize = c.limit;
        options.ReadTimeoutSec = 2;
        HttpClient client;
        HttpResult result;
        DataBuffer body;
        NotingOutput out(&body);
        Logger log;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big";
        EXPECT_FALSE(client.simpleHttpRequest(url.c_str(), options, nullptr, out, result, log, nullptr, false));
        EXPECT_EQ(out.largest, c.largestRoom);
        EXPECT_NE(logText(log).find(c.line), std::string::npos) << logText(log);
        peers.Stop(port);
    }
}

namespace {

// The heads of the three GET forms, as the capture peer receives them, for
// a URL with a query, a resume point, a referer, a cookie and credentials.
std::string expectedHead(const std::string& form, int port) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string line = "GET /page?q=1 HTTP/1.1\r\n";
    const std::string credentials = "Cookie: c=1\r\nAuthorization: Basic Z3J2dXNlcjpQdy0xMjM0\r\n";
    if (form == "ie")
        return line +
               "Range: bytes=100-\r\n"
               "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
               "application/msword, application/x-shockwave-flash, */*\r\n"
               "Referer: http://ref.example/\r\nAccept-Language: en-us,en;q=0.5\r\nAccept-Encoding: gzip\r\n"
               "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; Trident/4.0; .NET CLR "
               "1.1.4322; .NET CLR 1.0.3705; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022; "
               ".NET CLR 3.0.4506.2152; .NET CLR 3.5.30729)\r\n" +
               credentials + "Connection: Keep-Alive\r\n" + host + "\r\n";
    if (form == "firefox")
        return line + host +
               "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.9.1.3) Gecko/20090824 "
               "Firefox/3.5.3 (.NET CLR 3.5.30729)\r\nRange: bytes=100-\r\n"
               "Accept: text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,image/png,"
               "*/*;q=0.5\r\nAccept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7\r\nAccept-Encoding: gzip\r\n"
               "Accept-Language: en-us,en;q=0.5\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
               "Referer: http://ref.example/\r\n" +
               credentials + "\r\n";
    return line +
           "Range: bytes=100-\r\nAccept: */*\r\nAccept-Encoding: gzip\r\n"
           "Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7\r\nAccept-Language: en-us,en;q=0.5\r\n"
           "Referer: http://ref.example/\r\nUser-Agent: Tessik/1.0.0 (+https://www.tessik.example/useragent.html)"
           "\r\n" +
           credentials + host + "Connection: Keep-Alive\r\n\r\n";
}

} // namespace

TEST_F(GetRoad, TheThreeGetFormsGoOutAsWritten) {
    const int port = peers.StartCaptureServer();
    options.ResumePoint = 100;
    options.Referer.setString("http://ref.example/");
    options.Login.setFromUtf8(grvtest::kPeerUser);
    options.Password.setFromUtf8(grvtest::kPeerPassword);
    options.CookieDir.setString("memory");
    int n = 0;
    for (const char* form : {"plain", "ie", "firefox"}) {
        SCOPED_TRACE(form);
        options.MimicIE = std::string(form) == "ie" ? 1 : 0;
        options.MimicFirefox = std::string(form) == "firefox" ? 1 : 0;
        // A cookie the server set on the first answer of the form.
        Logger log;
        HttpResponseHeader head;
        head.parse("HTTP/1.1 200 OK\r\nSet-Cookie: c=1; Path=/\r\n\r\n", log);
        HttpClient::storeSetCookies(head, options, "127.0.0.1", "/", false, 0, log, nullptr);
        HttpResult result;
        DataBuffer body;
        HttpClient client;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/page?q=1";
        OutputDataBuffer out(&body);
        ASSERT_TRUE(client.simpleHttpRequest(url.c_str(), options, nullptr, out, result, log, nullptr, false))
            << logText(log);
        const std::vector<std::string> seen = peers.CapturedRequests(port, static_cast<std::size_t>(++n));
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(seen.back(), expectedHead(form, port));
    }
}

TEST_F(GetRoad, UrlsTakenOrRefusedBeforeAnyTraffic) {
    const int port = peers.StartCaptureServer();
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    constexpr std::size_t kLimit = 60;
    options.MaxUrlLen = kLimit;
    struct Case {
        std::string url;
        bool ok;
        const char* line;
        std::size_t seen; // requests the server has had by then
    };
    const Case cases[] = {
        {"http://x.example/ABOUT:Blank", true, "Skipping about:blank", 0},
        {base + std::string(kLimit + 1 - base.size(), 'a'), false, "URL is longer than the maximum allowed length.", 0},
        {base + std::string(kLimit - base.size(), 'a'), true, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Logger log;
        HttpResult result;
        DataBuffer body;
        body.append("old", 3);
        OutputDataBuffer out(&body);
        out.seekToEnd(log);
        HttpClient client;
        EXPECT_EQ(client.simpleHttpRequest(c.url.c_str(), options, nullptr, out, result, log, nullptr, false), c.ok)
            << logText(log);
        EXPECT_NE(logText(log).find(c.line), std::string::npos) << logText(log);
        EXPECT_EQ(peers.CapturedRequests(port, c.seen).size(), c.seen);
        // about:blank leaves the output empty; a body goes after what the
        // output held.
        EXPECT_EQ(str(body), c.seen == 0 ? (c.ok ? "" : "old") : "oldok");
    }
}

namespace {

// Answers the first GET of a connection and keeps it, then drops it when
// the next GET arrives; a second connection is answered per args[0]:
// "answer" with a 200, "drop" by closing it too. Prints how many GETs came.
constexpr const char* kScriptDropsKeptAlive = R"PY(
s = listen()
def get(c):
    return b'\r\n\r\n' in recv_head(c)
count = 0
c, a = s.accept()
get(c); count += 1
c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst')
get(c); count += 1
c.close()
s.settimeout(1)
try:
    while True:
        d, a = s.accept()
        if get(d):
            count += 1
            if args[0] == 'answer':
                d.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond')
        d.close()
except OSError:
    pass
print(count)
)PY";

} // namespace

TEST_F(GetRoad, ADroppedKeptAliveConnectionIsReplacedOnce) {
    struct Case {
        const char* second;
        const char* want;
        const char* gets;
    };
    const Case cases[] = {
        {"answer", "ok 200 second", "3\n"},
        // The replacement is not replaced again.
        {"drop", "failed", "3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        grvtest::ScriptPeer server(kScriptDropsKeptAlive, {c.second});
        HttpConnPool fresh;
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
        Logger log;
        HttpResult result;
        DataBuffer body;
        ASSERT_TRUE(fresh.quickRequest(url.c_str(), options, body, result, log, nullptr, false)) << logText(log);
        EXPECT_EQ(str(body), "first");
        const bool ok = fresh.quickRequest(url.c_str(), options, body, result, log, nullptr, false);
        const std::string got = (ok ? "ok " + std::to_string(result.responseHeader.getStatusCode()) + " " + str(body)
                                    : std::string("failed"));
        EXPECT_EQ(got, c.want) << logText(log);
        EXPECT_NE(logText(log).find("simpleHttpRequest_1"), std::string::npos) << logText(log);
        EXPECT_EQ(server.Finish(), c.gets);
    }
}
