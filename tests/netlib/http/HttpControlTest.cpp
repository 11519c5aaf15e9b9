// What a copy of the options takes (client certificates judged by openssl),
// and the proxy chosen from the options or from the environment (read as
// curl reads http_proxy).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netlib/core/ExtPtrArray.h"
#include "netlib/core/Logger.h"
#include "netlib/http/ClsHttp.h"
#include "netlib/http/HttpClient.h"
#include "netlib/http/HttpControl.h"
#include "netlib/http/HttpRequest.h"
#include "netlib/http/HttpResponseHeader.h"
#include "netlib/pki/Certificate.h"
#include "netlib/text/TextServices.h"
#include "tests/support/LoopbackPeers.h"
#include "tests/support/TestSupport.h"

using namespace tessik;

namespace {

std::string logText(Logger& log) {
    StringBuffer t;
    log.getLogText(t);
    t.removeChar('\r');
    return t.getString();
}

TEST(HttpControl, CopyTakesTheListedOptionsOnly) {
    HttpControl a;
    a.UseIEProxy = 1;
    a.ProxyPort = 3128;
    a.ProxyDomain.setString("px");
    a.ProxyAuthMethod.setString("ntlm");
    a.Password.setFromUtf8("sécret");
    a.ProxyPassword.setFromUtf8("pw");
    a.Login.setFromUtf8("me");
    a.LoginDomain.setFromUtf8("DOM");
    a.UserAgent.setString("UA");
    a.ConnectTimeoutSec = 3;
    a.MaxResponseSize = 1ull << 40;
    a.ResumePoint = 99;
    a.SendCookies = 0;
    a.NTLMAuth = 1;
    a.NegotiateAuth = 1;
    a.DigestAuth = 1;
    a.SslProtocol.setString("TLS 1.0");
    a.HttpMethod.setString("PUT");
    a.RequiredContentType.setString("text/xml");
    a.ProxyPartialUrl = 1;
    a.AllowCookieResponseCaching = 1;
    a.AcceptAnyServerCert = 1;
    a.useBucketCache = 1;
    a.cacheControl.fetchFromCache = 0;
    a.cacheControl.lmFactor = 50;
    a.cache.AddRoot("/first/root");
    a.cache.AddRoot("/second/root");
    a.cache.setLevels(2);
    a.bucketCache.addRoot("/bucket/root");
    HttpControl b;
    b.copyFrom(a);
    Logger log;
    b.logOptions(log);
    std::string t = logText(log);
    for (const char* line : {"ProxyDomain: px\n",
                             "ProxyPort: 3128\n",
                             "PasswordLen: 6\n",
                             "ProxyPasswordLen: 2\n",
                             "Login: me\n",
                             "UserAgent: UA\n",
                             "ConnectTimeoutSec: 3\n",
                             "MaxResponseSize: 1099511627776\n",
                             "ResumePoint: 99\n",
                             "SendCookies: 0\n",
                             "NTLMAuth: 1\n",
                             "LoginDomain: \n",
                             "NegotiateAuth: 0\n",
                             "DigestAuth: 0\n",
                             "SslProtocol: default\n",
                             "HttpMethod: \n",
                             "RequiredContentType: \n",
                             "ProxyPartialUrl: 0\n",
                             "AllowCookieResponseCaching: 0\n",
                             "AcceptAnyServerCert: 1\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    EXPECT_EQ(b.UseIEProxy, 1);
    EXPECT_EQ(b.useBucketCache, 0u);
    EXPECT_STREQ(b.ProxyAuthMethod.getString(), "");
    // The cache settings and the ".dat" cache's folders come along; the
    // bucket cache, which a copy never uses, stays empty.
    EXPECT_EQ(b.cacheControl.fetchFromCache, 0);
    EXPECT_EQ(b.cacheControl.lmFactor, 50u);
    StringBuffer ours, theirs;
    for (const char* name : {"http://a.example/", "http://b.example/x"}) {
        ASSERT_TRUE(a.cache.resourceToFilename(name, ours));
        ASSERT_TRUE(b.cache.resourceToFilename(name, theirs));
        EXPECT_STREQ(theirs.getString(), ours.getString());
    }
    EXPECT_EQ(b.bucketCache.numRoots(), 0);
}

std::string opensslOut(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    grvtest::RunResult r = grvtest::RunProgram(argv);
    EXPECT_TRUE(r.Ok()) << r.err;
    return r.out;
}

TEST(HttpControl, CopyClonesTheClientCertificates) {
    installTextServices();
    // Two client certificates with their keys, made by openssl.
    grvtest::TempDir dir("client-certs");
    auto original = std::make_unique<HttpControl>();
    original->clientCerts = new ExtPtrArray();
    original->clientCerts->setOwnsObjects(true);
    std::vector<std::pair<std::string, std::string>> made;
    for (const char* name : {"first", "second"}) {
        std::string key = dir.File(std::string(name) + ".key"), pem = dir.File(std::string(name) + ".pem");
        opensslOut({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", key, "-out", pem, "-subj",
                    std::string("/CN=") + name, "-days", "2"});
        made.emplace_back(opensslOut({"x509", "-in", pem, "-outform", "DER"}),
                          opensslOut({"rsa", "-in", key, "-traditional", "-outform", "DER"}));
        auto* entry = new XCert();
        DataBuffer certDer, keyDer;
        certDer.append(made.back().first.data(), static_cast<unsigned int>(made.back().first.size()));
        keyDer.append(made.back().second.data(), static_cast<unsigned int>(made.back().second.size()));
        entry->setCertDer(certDer);
        entry->setPrivateKeyDer(keyDer);
        original->clientCerts->appendPtr(entry);
    }
    HttpControl copy;
    copy.copyFrom(*original);
    ASSERT_TRUE(copy.clientCerts);
    EXPECT_NE(copy.clientCerts, original->clientCerts);
    ASSERT_EQ(copy.clientCerts->getCount(), 2);
    EXPECT_NE(copy.clientCerts->elementAt(0), original->clientCerts->elementAt(0));
    // The clones outlive the original, and each key still belongs to its
    // certificate in openssl's eyes.
    original.reset();
    for (int i = 0; i < 2; ++i) {
        auto* entry = static_cast<XCert*>(copy.clientCerts->elementAt(i));
        DataBuffer certDer, keyDer;
        entry->getCertDer(certDer);
        entry->getPrivateKeyDer(keyDer);
        std::string cert(reinterpret_cast<const char*>(certDer.getData()), certDer.getSize());
        std::string key(reinterpret_cast<const char*>(keyDer.getData()), keyDer.getSize());
        EXPECT_EQ(cert, made[i].first);
        EXPECT_EQ(key, made[i].second);
        ASSERT_TRUE(grvtest::WriteFile(dir.File("c.der"), cert));
        ASSERT_TRUE(grvtest::WriteFile(dir.File("k.der"), key));
        EXPECT_EQ(opensslOut({"x509", "-inform", "DER", "-in", dir.File("c.der"), "-noout", "-modulus"}),
                  opensslOut({"rsa", "-inform", "DER", "-in", dir.File("k.der"), "-noout", "-modulus"}));
        ASSERT_TRUE(entry->getX509());
    }
    // The copy presents the first certificate to a server that requires
    // one signed by it.
    {
        grvtest::LoopbackPeers peers;
        peers.TrustCertificate();
        grvtest::OpensslServerOptions server;
        server.extraArgs = {"-Verify", "1", "-CAfile", dir.File("first.pem"), "-verify_return_error"};
        const int port = peers.StartOpensslServer(server);
        copy.UseIEProxy = 0;
        HttpClient client;
        Logger log;
        HttpRequest request;
        HttpResult result;
        DataBuffer body;
        bool fresh = false;
        ASSERT_TRUE(client.httpConnect(copy, "127.0.0.1", port, true, log, nullptr, fresh)) << logText(log);
        ASSERT_TRUE(
            client.synchronousRequest(copy, "127.0.0.1", port, true, request, result, body, log, nullptr, false))
            << logText(log);
        const std::string page(reinterpret_cast<const char*>(body.getData()), body.getSize());
        const std::string pem = grvtest::ReadFile(dir.File("first.pem"));
        const std::string firstLine = pem.substr(pem.find('\n') + 1, 64);
        EXPECT_NE(page.find("Client certificate"), std::string::npos) << page.substr(0, 2000);
        EXPECT_NE(page.find(firstLine), std::string::npos) << page.substr(0, 4000);
    }
    // Copying itself changes nothing; copying a control without any empties.
    copy.copyFrom(copy);
    ASSERT_TRUE(copy.clientCerts);
    EXPECT_EQ(copy.clientCerts->getCount(), 2);
    HttpControl bare;
    copy.copyFrom(bare);
    EXPECT_EQ(copy.clientCerts, nullptr);
}

struct ProxyCase {
    const char* httpProxy;  // lower-case variable
    const char* httpsProxy; // upper-case variable
    bool useSystem;
    const char* proxyDomain;
    const char* expectHttp; // host:port
    const char* expectHttps;
};

TEST(HttpControl, ProxyComesFromOptionsOrEnvironment) {
    const ProxyCase table[] = {
        {"http://p1:8080/", "http://user:pw@p2:3128", true, "", "p1:8080", "p2:3128"},
        {"http://p1:8080/", "http://p2:3128", false, "", ":80", ":80"},
        {"http://p1:8080/", "http://p2:3128", true, "fixed", "fixed:80", "fixed:80"},
        {nullptr, "p2:3128", true, "", ":80", "p2:3128"},
        {"http://p3", nullptr, true, "", "p3:1080", ":80"},
        {nullptr, nullptr, true, "", ":80", ":80"},
    };
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
        unsetenv(v);
    for (const ProxyCase& c : table) {
        if (c.httpProxy)
            setenv("http_proxy", c.httpProxy, 1);
        else
            unsetenv("http_proxy");
        if (c.httpsProxy)
            setenv("HTTPS_PROXY", c.httpsProxy, 1);
        else
            unsetenv("HTTPS_PROXY");
        HttpControl control;
        control.UseIEProxy = c.useSystem ? 1 : 0;
        control.ProxyDomain.setString(c.proxyDomain);
        for (const char* scheme : {"http://", "https://"}) {
            LogNull log;
            ProxySetting proxy;
            control.getProxy(scheme, "origin.test", proxy, log, 0);
            std::string got = std::string(proxy.host.getString()) + ":" + std::to_string(proxy.port);
            EXPECT_EQ(got, scheme[4] == 's' ? c.expectHttps : c.expectHttp) << scheme << " " << c.proxyDomain;
        }
    }
    unsetenv("http_proxy");
    unsetenv("HTTPS_PROXY");
}

// http_proxy values ("NAME=value ..." sets those variables instead), "P"
// the port of a peer listening on 127.0.0.1 and ::1, "Q" that port past
// 65535, "S" microsocks' port and "T" that of one asking for credentials
// (grvuser, Pw-1234, whose "P" is escaped in the rows): each is used (with
// the Proxy-Authorization the peer got), refused or passed over for a
// direct request as curl does, and a refused one sends nothing, to the
// proxy or direct. A SOCKS proxy is
// gone through as curl goes (microsocks' log names what it connected to:
// the address, or the name it was given); one it cannot speak to (SOCKS 4
// to microsocks) fails. A proxy of another scheme is refused, where curl
// speaks TLS to it: nothing goes to it in plain.
// Prefixes: "to HOST" asks HOST at a second peer, the origin, instead of a
// name that resolves nowhere; "kept" asks the first peer directly first,
// then through the value on the connection that request left open; "then
// direct" asks the origin through the value, then with the variables gone
// on the same component (curl: the same with --next --noproxy "*").
TEST(HttpControl, SystemProxyIsReadAsCurlReadsIt) {
    installTextServices();
    const char* const values[] = {
        "127.0.0.1:P",
        "http://127.0.0.1:P/",
        "http://u:p@127.0.0.1:P",
        "127.0.0.1:Px",
        "127.0.0.1:Q",
        "127.0.0.1:",
        "127.0.0.1: P",
        "127.0.0.1:-P",
        "http://[::1]:P",
        "[::1]:P",
        "[::1]:Px",
        "[::1]:Q",
        "http://[::1:P",
        "HTTP_PROXY=127.0.0.1:P",
        "http_proxy= HTTP_PROXY=127.0.0.1:P",
        "https://127.0.0.1:P",
        "HTTPS://127.0.0.1:P",
        "HTTP://127.0.0.1:P",
        // SOCKS, the name looked up here or by the proxy, for every scheme.
        "to localhost ALL_PROXY=socks5://127.0.0.1:S",
        "to localhost ALL_PROXY=socks5h://127.0.0.1:S/",
        "to localhost all_proxy=SOCKS5H://127.0.0.1:S",
        "to localhost http_proxy=socks5h://127.0.0.1:S",
        "to localhost http_proxy=socks4a://127.0.0.1:S",
        "to localhost http_proxy=socks4://127.0.0.1:S",
        "to localhost ALL_PROXY=socks5h://127.0.0.1:S no_proxy=localhost",
        // An IPv6 literal, which goes to the SOCKS server as an address.
        "to [::1] ALL_PROXY=socks5h://127.0.0.1:S",
        "to [::1] ALL_PROXY=socks5://127.0.0.1:S",
        "to localhost ALL_PROXY=socks5h://grvuser:%50w-1234@127.0.0.1:T",
        "to localhost ALL_PROXY=socks5://grvuser:%50w-1234@127.0.0.1:T",
        "to localhost ALL_PROXY=socks5h://grvuser:wrong@127.0.0.1:T",
        "to localhost ALL_PROXY=socks5h://127.0.0.1:T",
        "to localhost ALL_PROXY=socks5h://127.0.0.1",
        "ALL_PROXY=socks5h://",
        "ALL_PROXY=socks5h://:S",

        "http://[::1%25lo]:P",
        "http://127.0.0.1:P/x",
        "127.0.0.1:P?q",
        "http://u:p@127.0.0.1:P?x@y#z",
        "127.0.0.1:P#f",
        "http://",
        "http:///",
        "//127.0.0.1:P",
        "/",
        "kept 127.0.0.1:Px",
        "kept https://127.0.0.1:P",
        // No port, and a bare IPv6 address.
        "http://127.0.0.1",
        "[::1]",
        "::1",
        "http://::1",
        "::1:P",
        // Credentials in the URL.
        "http://u%40x:p%3Aa%20s@127.0.0.1:P",
        "u:p@127.0.0.1:P",
        "http://u@127.0.0.1:P",
        "http://:p@127.0.0.1:P",
        "http://u:p:q@127.0.0.1:P",
        "http://u%3Ax:p+1%@127.0.0.1:P/",
        "http://u;x=y:p;https=q@127.0.0.1:P",
        "http://%C3%A9:p@127.0.0.1:P",
        "http://a@b:c@127.0.0.1:P",
        "http://u p:q@127.0.0.1:P",
        // all_proxy where the scheme has none of its own.
        "all_proxy=127.0.0.1:P",
        "ALL_PROXY=http://u:p@127.0.0.1:P",
        "all_proxy=127.0.0.1:Q http_proxy=127.0.0.1:P",
        "all_proxy=127.0.0.1:P HTTP_PROXY=127.0.0.1:Q",
        "all_proxy= ALL_PROXY=127.0.0.1:P",
        // no_proxy: everything, a host, a suffix, with and without its dot.
        "http_proxy=127.0.0.1:P no_proxy=*",
        "http_proxy=127.0.0.1:P no_proxy=*,x.test",
        "http_proxy=127.0.0.1:P no_proxy=origin.invalid",
        "http_proxy=127.0.0.1:P no_proxy=ORIGIN.invalid.",
        "http_proxy=127.0.0.1:P no_proxy=.invalid",
        "http_proxy=127.0.0.1:P no_proxy=invalid",
        "http_proxy=127.0.0.1:P no_proxy=.origin.invalid",
        "http_proxy=127.0.0.1:P no_proxy=gin.invalid",
        "http_proxy=127.0.0.1:P no_proxy=*.invalid",
        "http_proxy=127.0.0.1:P no_proxy=x.origin.invalid",
        "http_proxy=127.0.0.1:P no_proxy=origin.invalid:80",
        "http_proxy=127.0.0.1:P no_proxy=a.test,origin.invalid",
        "http_proxy=127.0.0.1:P no_proxy=a.test\torigin.invalid",
        "http_proxy=127.0.0.1:P no_proxy=\x20origin.invalid\x20",
        "http_proxy=127.0.0.1:P NO_PROXY=origin.invalid",
        "http_proxy=127.0.0.1:P no_proxy= NO_PROXY=origin.invalid",
        "http_proxy=127.0.0.1:P no_proxy=a.test NO_PROXY=origin.invalid",
        "all_proxy=127.0.0.1:P no_proxy=origin.invalid",
        "http_proxy=127.0.0.1:Q no_proxy=origin.invalid",
        "to 127.0.0.1 http_proxy=127.0.0.1:P no_proxy=127.0.0.1",
        "to 127.0.0.1 http_proxy=127.0.0.1:P no_proxy=127.0.0.0/8",
        "to 127.0.0.1 http_proxy=127.0.0.1:P no_proxy=127.0.0.2/31",
        "to 127.0.0.1 http_proxy=127.0.0.1:P no_proxy=127.0.0",
        "to 127.0.0.1 http_proxy=127.0.0.1:P no_proxy=.0.0.1",
        "to 127.0.0.1 http_proxy=127.0.0.1:P no_proxy=localhost",
        "to localhost http_proxy=127.0.0.1:P no_proxy=localhost",
        "to localhost http_proxy=127.0.0.1:P no_proxy=127.0.0.1",
        "to [::1] http_proxy=127.0.0.1:P no_proxy=::1",
        "to [::1] http_proxy=127.0.0.1:P no_proxy=[::1]",
        // An address in another of the forms the resolver reads is the
        // address it connects to; an entry is read in its usual form only.
        "to 127.1 http_proxy=127.0.0.1:P no_proxy=127.0.0.1",
        "to 2130706433 http_proxy=127.0.0.1:P no_proxy=127.0.0.0/8",
        "to 0x7f.0.0.1 http_proxy=127.0.0.1:P no_proxy=127.0.0.1",
        "to 127.1 http_proxy=127.0.0.1:P no_proxy=127.1",
        // A connection kept through a proxy is not the origin's.
        "then direct 127.0.0.1:P",
        "then direct http://u:p@127.0.0.1:P",
    };
    // Rows curl's releases read differently: the older releases' answer,
    // which ours keeps, and that of the releases from one on. curl 8 no
    // longer takes a tab between no_proxy's entries for a separator.
    struct CurlReleasesDiffer {
        std::string_view value, older;
        const char* from;
        std::string_view later;
    };
    const CurlReleasesDiffer curlReleasesDiffer[] = {
        {"http_proxy=127.0.0.1:P no_proxy=a.test\torigin.invalid", "went direct", "8.0", "used, proxy"},
        // Looking localhost up itself, curl 8 gives the SOCKS proxy ::1.
        {"to localhost ALL_PROXY=socks5://127.0.0.1:S", "reached the origin, through SOCKS to 127.0.0.1", "8.0",
         "reached the origin, through SOCKS to ::1"},
        {"to localhost ALL_PROXY=socks5://grvuser:%50w-1234@127.0.0.1:T",
         "reached the origin, through SOCKS to 127.0.0.1", "8.0", "reached the origin, through SOCKS to ::1"},
    };
    const int curlRelease = grvtest::PeerVersion("curl");
    ASSERT_NE(curlRelease, 0);
    const char* const variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                     "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    const auto clearVariables = [&] {
        for (const char* v : variables)
            unsetenv(v);
    };
    clearVariables();
    grvtest::LoopbackPeers peers;
    const int port = peers.StartCaptureServer({}, true);
    const int origin = peers.StartCaptureServer({}, true);
    const int socks = peers.StartMicrosocks(false);
    const int socksAsking = peers.StartMicrosocks(true);
    std::size_t socksSeen[2] = {0, 0};
    // What either microsocks connected to since the last look.
    const auto throughSocks = [&] {
        std::string how;
        constexpr std::string_view kConnected = "connected to ";
        for (const int at : {socks, socksAsking}) {
            const std::string said = grvtest::ReadFile(peers.PeerFolder(at) + "/output.log");
            std::size_t& before = socksSeen[at == socks ? 0 : 1];
            for (std::size_t i = said.find(kConnected, before); i != std::string::npos;
                 i = said.find(kConnected, i + 1))
                how += ", through SOCKS to " +
                       said.substr(i + kConnected.size(), said.rfind(':', said.find('\n', i)) - i - kConnected.size());
            before = said.size();
        }
        return how;
    };
    // curl's word for a SOCKS handshake that failed.
    constexpr int kCurlProxyHandshake = 97;
    constexpr int kPortsPast = 65536;
    // What curl says when it went direct: the origin's name is unknown; or
    // when the proxy it tried was not there. Any other failure with nothing
    // sent to the peer in plain is a refusal (a proxy it cannot read, or one
    // it speaks TLS or SOCKS to).
    // The origin's name is looked up in DNS, which may lose a query and ask
    // again only after 5 s: a lookup that ran out of curl's time went direct
    // too. The limit itself ends the rows where curl speaks TLS or SOCKS to
    // a peer that never answers.
    constexpr int kCurlOriginUnresolved = 6;
    constexpr int kCurlNotConnected = 7;
    constexpr int kCurlTimedOut = 28;
    constexpr const char* kCurlSeconds = "5";
    constexpr std::string_view kKept = "kept ", kTo = "to ", kThenDirect = "then direct ";
    std::size_t seen[2] = {0, 0};
    // How the peers were asked since the last look: as a proxy (with the
    // credentials it was given) or as the origin, the origin's peer being
    // the proxy's own in the "kept" rows.
    const auto asked = [&](bool proxyIsOrigin) {
        std::string how;
        for (const int at : {port, origin}) {
            const std::vector<std::string> got = peers.CapturedRequests(at);
            std::size_t& before = seen[at == port ? 0 : 1];
            for (std::size_t i = before; i < got.size(); ++i) {
                const std::string& request = got[i];
                const std::string line = request.substr(0, request.find(' ', 4));
                const std::size_t field = request.find("\r\nProxy-Authorization: ");
                const std::size_t from = field + std::strlen("\r\nProxy-Authorization: ");
                const std::string credentials =
                    field == std::string::npos ? "" : " " + request.substr(from, request.find("\r\n", from) - from);
                const bool asProxy = line.starts_with("GET http://"), asOrigin = line == "GET /x";
                const bool proxyPeer = at == port && !proxyIsOrigin;
                how += std::string(how.empty() ? "" : ", then ") +
                       (asProxy && proxyPeer     ? "proxy" + credentials
                        : asOrigin && !proxyPeer ? "origin"
                        : asOrigin               ? "the proxy asked as the origin"
                                                 : line + " at " + (at == port ? "the proxy" : "the origin"));
            }
            before = got.size();
        }
        return how;
    };
    // The port a failed connect went to: ours logs it, curl -v says it.
    const auto ourPort = [](const std::string& said) {
        const bool socksUnreached = said.find("Failed to connect to SOCKS") != std::string::npos;
        const std::string field = socksUnreached ? "socksPort: " : "proxyPort: ";
        const std::size_t at = said.find(field);
        return at == std::string::npos
                   ? std::string()
                   : said.substr(at + field.size(), said.find_first_of("\r\n", at) - at - field.size());
    };
    const auto curlPort = [](const std::string& said) {
        const std::size_t at = said.find("Trying ");
        const std::size_t end = said.find("...", at);
        if (at == std::string::npos || end == std::string::npos)
            return std::string();
        const std::size_t colon = said.rfind(':', end);
        return said.substr(colon + 1, end - colon - 1);
    };
    // "NAME=value ...": the variables set, each value up to the space
    // before the next name (the last one's to the end, blanks and all);
    // else http_proxy is.
    const auto setVariables = [&](const std::string& proxy) {
        clearVariables();
        const std::size_t eq = proxy.find('=');
        if (eq == std::string::npos ||
            proxy.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_") != eq) {
            setenv("http_proxy", proxy.c_str(), 1);
            return;
        }
        for (std::size_t at = 0; at < proxy.size();) {
            const std::size_t sign = proxy.find('=', at);
            const std::size_t next = proxy.find('=', sign + 1);
            const std::size_t end = next == std::string::npos ? proxy.size() : proxy.rfind(' ', next);
            setenv(proxy.substr(at, sign - at).c_str(), proxy.substr(sign + 1, end - sign - 1).c_str(), 1);
            at = end + 1;
        }
    };
    std::string ours, curl, curlSaid;
    for (const std::string value : values) {
        std::string proxy;
        for (const char c : value) {
            const bool spot = !proxy.empty() && std::string_view(":- ").find(proxy.back()) != std::string_view::npos;
            proxy += spot && c == 'P'   ? std::to_string(port)
                     : spot && c == 'Q' ? std::to_string(port + kPortsPast)
                     : spot && c == 'S' ? std::to_string(socks)
                     : spot && c == 'T' ? std::to_string(socksAsking)
                                        : std::string(1, c);
        }
        const bool kept = proxy.starts_with(kKept);
        const bool thenDirect = proxy.starts_with(kThenDirect);
        std::string host = "origin.invalid";
        int hostPort = 0;
        if (kept) {
            proxy.erase(0, kKept.size());
            host = "127.0.0.1";
            hostPort = port;
        } else if (thenDirect) {
            proxy.erase(0, kThenDirect.size());
            host = "127.0.0.1";
            hostPort = origin;
        } else if (proxy.starts_with(kTo)) {
            proxy.erase(0, kTo.size());
            host = proxy.substr(0, proxy.find(' '));
            proxy.erase(0, host.size() + 1);
            hostPort = origin;
        }
        const std::string target = "http://" + host + (hostPort != 0 ? ":" + std::to_string(hostPort) : "") + "/x";
        ClsHttp http;
        XString url, text, why;
        url.setFromUtf8(target.c_str());
        clearVariables();
        if (kept) {
            http.options().UseIEProxy = 0;
            http.QuickGetStr(url, text, false, nullptr, http.getLog());
            asked(true);
        }
        setVariables(proxy);
        http.options().UseIEProxy = 1;
        bool ok = http.QuickGetStr(url, text, false, nullptr, http.getLog());
        http.getLastErrorText(why, false);
        const std::string said = why.getUtf8();
        if (thenDirect) {
            clearVariables();
            ok = http.QuickGetStr(url, text, false, nullptr, http.getLog()) && ok;
        }
        const bool refused = said.find(http_opt::kMsgProxySettingRefused) != std::string::npos;
        const std::string sent = asked(kept);
        const std::string socksUsed = throughSocks();
        const bool socksFailed = !ok && said.find("SOCKS") != std::string::npos && ourPort(said).empty();
        const bool direct = sent == "origin" ||
                            (sent.empty() && said.find("proxyDomain") == std::string::npos && ourPort(said).empty());
        ours += value + std::string(": ") +
                (ok && sent.starts_with("proxy")          ? "used, " + sent
                 : thenDirect && ok                       ? sent
                 : refused && sent.empty()                ? "refused"
                 : socksFailed && sent.empty()            ? "SOCKS handshake failed"
                 : direct && !socksUsed.empty()           ? "reached the origin"
                 : direct                                 ? "went direct"
                 : sent.empty() && !ourPort(said).empty() ? "no proxy at " + ourPort(said)
                                                          : "failed, " + sent) +
                socksUsed + "\n";
        std::vector<std::string> run = {"curl", "-sv", "-m", kCurlSeconds, "-o", "/dev/null", target};
        if (thenDirect)
            run.insert(run.end(), {"--next", "-s", "-m", kCurlSeconds, "-o", "/dev/null", "--noproxy", "*", target});
        setVariables(proxy);
        const grvtest::RunResult r = grvtest::RunProgram(run);
        const std::string curlSent = asked(kept);
        const std::string curlSocksUsed = throughSocks();
        const bool unresolved = r.status == kCurlOriginUnresolved ||
                                (r.status == kCurlTimedOut && r.err.find("Resolving timed out") != std::string::npos);
        curlSaid += value + ": exit " + std::to_string(r.status) + "\n";
        std::string answer = (r.status == 0 && curlSent.starts_with("proxy")             ? "used, " + curlSent
                              : thenDirect && r.status == 0                              ? curlSent
                              : curlSent == "origin" && !curlSocksUsed.empty()           ? "reached the origin"
                              : curlSent == "origin" || (unresolved && curlSent.empty()) ? "went direct"
                              : r.status == kCurlNotConnected && curlSent.empty()   ? "no proxy at " + curlPort(r.err)
                              : r.status == kCurlProxyHandshake && curlSent.empty() ? "SOCKS handshake failed"
                              : r.status != 0 && curlSent.empty()                   ? "refused"
                                                                                    : "failed, " + curlSent) +
                             curlSocksUsed;
        for (const CurlReleasesDiffer& row : curlReleasesDiffer)
            if (value == row.value && curlRelease >= grvtest::ReleaseNumber(row.from)) {
                EXPECT_EQ(answer, row.later) << value;
                answer = row.older;
            }
        curl += value + std::string(": ") + answer + "\n";
    }
    clearVariables();
    EXPECT_EQ(ours, curl) << curlSaid;
}

// Another thread sets and empties http_proxy (with credentials) while 300
// calls run: each request goes one way whole, as the peers saw it. The
// origin gets no Proxy-Authorization and no request in absolute form; the
// proxy gets each one in absolute form with its credentials.
TEST(HttpControl, ProxyIsDecidedOncePerRequest) {
    installTextServices();
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(v);
    grvtest::LoopbackPeers peers;
    const int proxy = peers.StartCaptureServer();
    const int origin = peers.StartCaptureServer();
    const std::string value = "http://u:p@127.0.0.1:" + std::to_string(proxy);
    const std::string target = "http://127.0.0.1:" + std::to_string(origin) + "/x";
    // Overwritten, never removed: the environment's table stays where the
    // readers look.
    setenv("http_proxy", "", 1);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (bool on = true; !stop; on = !on) {
            setenv("http_proxy", on ? value.c_str() : "", 1);
            std::this_thread::yield();
        }
    });
    ClsHttp http;
    http.options().UseIEProxy = 1;
    XString url, text;
    url.setFromUtf8(target.c_str());
    constexpr std::size_t kCalls = 300;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < kCalls; ++i)
        failed += http.QuickGetStr(url, text, false, nullptr, http.getLog()) ? 0 : 1;
    stop = true;
    changer.join();
    unsetenv("http_proxy");
    EXPECT_EQ(failed, 0u);
    const std::vector<std::string> atOrigin = peers.CapturedRequests(origin);
    const std::vector<std::string> atProxy = peers.CapturedRequests(proxy);
    std::string wrong;
    for (const std::string& r : atOrigin)
        if (!r.starts_with("GET /x ") || r.find("\r\nProxy-Authorization:") != std::string::npos)
            wrong += "the origin got " + r.substr(0, r.find("\r\n\r\n")) + "\n";
    for (const std::string& r : atProxy)
        if (!r.starts_with("GET " + target + " ") ||
            r.find("\r\nProxy-Authorization: Basic dTpw\r\n") == std::string::npos)
            wrong += "the proxy got " + r.substr(0, r.find("\r\n\r\n")) + "\n";
    EXPECT_EQ(wrong, "");
    EXPECT_GE(atOrigin.size() + atProxy.size(), kCalls);
    EXPECT_FALSE(atOrigin.empty());
    EXPECT_FALSE(atProxy.empty());
}

TEST(HttpControl, UnreadableSystemSettingsAreLoggedAndGoDirect) {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
        unsetenv(v);
    Logger log;
    StringBuffer text;
    bool enabled = true;
    EXPECT_FALSE(getSystemProxyServer("http", text, enabled, log));
    EXPECT_FALSE(enabled);
    EXPECT_NE(logText(log).find(http_opt::kMsgProxyServerUnread), std::string::npos);
}

} // namespace
