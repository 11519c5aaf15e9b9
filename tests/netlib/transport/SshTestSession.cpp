#include "tests/netlib/transport/SshTestSession.h"

#include "netlib/crypto/Rsa.h"
#include "netlib/crypto/Sha1.h"
#include "netlib/pki/RsaDer.h"
#include "netlib/text/ContentCoding.h"
#include "netlib/transport/SshConstants.h"
#include "netlib/transport/SshEncoding.h"
#include "tests/support/TestSupport.h"

namespace grvtest {

using namespace tessik;

namespace {

constexpr unsigned int kLineLimit = 255;
constexpr unsigned int kWaitMs = 20000;
// DigestInfo of SHA-1 ahead of the digest (RFC 8017 section 9.2).
const unsigned char kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                         0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

bool LoadPemRsaKey(const std::string& path, RsaKey& key, LogBase& log) {
    std::string pem = ReadFile(path);
    const std::string begin = "-----BEGIN RSA PRIVATE KEY-----";
    const std::string end = "-----END RSA PRIVATE KEY-----";
    std::size_t a = pem.find(begin), b = pem.find(end);
    if (a == std::string::npos || b == std::string::npos)
        return false;
    std::string base64;
    for (char ch : pem.substr(a + begin.size(), b - a - begin.size()))
        if (ch != '\n' && ch != '\r')
            base64 += ch;
    DataBuffer der;
    return ContentCoding::decodeBase64(base64.c_str(), static_cast<unsigned int>(base64.size()), der) &&
           rsaPrivateKeyFromAsn1(der, key, log);
}

void AppendMpintOf(DataBuffer& out, const mp_int* m) {
    sshWriteMpint(m, out);
}

} // namespace

SshTestSession::SshTestSession() {
    transport.setHeartbeatMs(0);
    transport.getSocket().setReadTimeoutMs(kWaitMs);
}

bool SshTestSession::Fail(const std::string& what) {
    StringBuffer text;
    log.getLogText(text);
    std::string all = text.getString();
    failure = what + "\n" + (all.size() > 6000 ? all.substr(all.size() - 6000) : all);
    return false;
}

bool SshTestSession::Connect(int port) {
    bool dnsFailed = false;
    if (!transport.getSocket().connectSocket("127.0.0.1", port, 0, log, &dnsFailed, nullptr))
        return Fail("connect");
    StringBuffer line;
    line.append(kSshClientVersion);
    line.append("\r\n");
    if (!transport.getSocket().sendSb(line, 4096, 0, log, nullptr))
        return Fail("send version");
    // Servers may send other lines before their version line.
    std::string server;
    while (true) {
        std::string current;
        while (current.size() < kLineLimit) {
            DataBuffer one;
            bool t = false, a = false, e = false, c = false;
            if (!transport.getSocket().readNToDataBuffer(1, one, 0, log, nullptr, &t, &a, &e, &c))
                return Fail("read version");
            const char ch = static_cast<char>(one.getData()[0]);
            if (ch == '\n')
                break;
            if (ch != '\r')
                current += ch;
        }
        if (current.rfind("SSH-", 0) == 0) {
            server = current;
            break;
        }
    }
    transport.kex().setVersions(kSshClientVersion, server.c_str());
    return true;
}

bool SshTestSession::KeyExchange() {
    if (!transport.sendKexInit(nullptr, log, false))
        return Fail("send KEXINIT");
    DataBuffer reply;
    SshReadOutcome outcome;
    if (!transport.readUntilCondition(kSshUntilNewKeys, kWaitMs, 0, nullptr, reply, outcome, nullptr, log, false) ||
        !outcome.conditionMet)
        return Fail("key exchange");
    return true;
}

bool SshTestSession::SendAndWait(const char* label, const DataBuffer& payload, int condition, DataBuffer& reply,
                                 SshReadOutcome& outcome) {
    if (!transport.sendMessage(label, payload, nullptr, log, false))
        return Fail(std::string("send ") + label);
    if (!transport.readUntilCondition(condition, kWaitMs, 0, &channel, reply, outcome, nullptr, log, false) ||
        !outcome.conditionMet)
        return Fail(std::string("answer to ") + label);
    return true;
}

bool SshTestSession::RequestUserauth() {
    DataBuffer p, reply;
    p.appendChar(kSshMsgServiceRequest);
    sshAppendCString(p, "ssh-userauth");
    SshReadOutcome outcome;
    if (!SendAndWait("SERVICE_REQUEST", p, kSshUntilServiceAccept, reply, outcome))
        return false;
    return outcome.msgType == kSshMsgServiceAccept || Fail("service refused");
}

bool SshTestSession::LoginPassword(const std::string& user, const std::string& password) {
    DataBuffer p, reply;
    p.appendChar(kSshMsgUserauthRequest);
    sshAppendCString(p, user.c_str());
    sshAppendCString(p, "ssh-connection");
    sshAppendCString(p, "password");
    p.appendChar(0);
    sshAppendCString(p, password.c_str());
    SshReadOutcome outcome;
    if (!SendAndWait("USERAUTH_REQUEST", p, kSshUntilUserauth, reply, outcome))
        return false;
    return outcome.msgType == kSshMsgUserauthSuccess || Fail("password refused");
}

bool SshTestSession::LoginRsaKey(const std::string& user, const std::string& pemPath) {
    RsaKey key;
    if (!LoadPemRsaKey(pemPath, key, log))
        return Fail("load key");
    DataBuffer blob;
    sshAppendCString(blob, "ssh-rsa");
    AppendMpintOf(blob, key.e);
    AppendMpintOf(blob, key.n);

    DataBuffer request;
    request.appendChar(kSshMsgUserauthRequest);
    sshAppendCString(request, user.c_str());
    sshAppendCString(request, "ssh-connection");
    sshAppendCString(request, "publickey");
    request.appendChar(1);
    sshAppendCString(request, "ssh-rsa");
    sshAppendBytesString(request, blob.getData(), blob.getSize());

    DataBuffer signedData;
    const DataBuffer& sessionId = transport.kex().sessionId;
    sshAppendBytesString(signedData, sessionId.getData(), sessionId.getSize());
    signedData.appendDb(request);
    DataBuffer digestInfo;
    digestInfo.append(kSha1DigestInfo, sizeof kSha1DigestInfo);
    Sha1().digestDb(signedData, digestInfo);
    DataBuffer signature;
    if (!SignSslSig(digestInfo.getData(), digestInfo.getSize(), key, signature, log))
        return Fail("sign");
    DataBuffer sigBlob;
    sshAppendCString(sigBlob, "ssh-rsa");
    sshAppendBytesString(sigBlob, signature.getData(), signature.getSize());
    sshAppendBytesString(request, sigBlob.getData(), sigBlob.getSize());

    DataBuffer reply;
    SshReadOutcome outcome;
    if (!SendAndWait("USERAUTH_REQUEST", request, kSshUntilUserauth, reply, outcome))
        return false;
    return outcome.msgType == kSshMsgUserauthSuccess || Fail("key refused");
}

bool SshTestSession::OpenSession(std::uint32_t window) {
    channel = SshChannel();
    channel.clientChannelNum = 0;
    channel.initialWindow = window;
    channel.localWindow = window;
    DataBuffer p, reply;
    p.appendChar(kSshMsgChannelOpen);
    sshAppendCString(p, "session");
    sshAppendUint32(p, channel.clientChannelNum);
    sshAppendUint32(p, window);
    sshAppendUint32(p, kSshTestMaxPacket);
    SshReadOutcome outcome;
    if (!SendAndWait("CHANNEL_OPEN", p, kSshUntilOpenResult, reply, outcome))
        return false;
    if (outcome.msgType != kSshMsgChannelOpenConfirmation)
        return Fail("channel refused");
    unsigned int idx = 5;
    std::uint32_t sender = 0, serverWindow = 0;
    if (!sshReadUint32(reply, idx, sender) || !sshReadUint32(reply, idx, serverWindow) ||
        !sshReadUint32(reply, idx, serverMaxPacket))
        return Fail("bad confirmation");
    channel.serverChannelNum = sender;
    channel.serverWindow = serverWindow;
    return true;
}

bool SshTestSession::Exec(const std::string& command) {
    DataBuffer p, reply;
    p.appendChar(kSshMsgChannelRequest);
    sshAppendUint32(p, channel.serverChannelNum);
    sshAppendCString(p, "exec");
    p.appendChar(1);
    sshAppendCString(p, command.c_str());
    SshReadOutcome outcome;
    if (!SendAndWait("CHANNEL_REQUEST", p, kSshUntilRequestResult, reply, outcome))
        return false;
    return outcome.msgType == kSshMsgChannelSuccess || Fail("exec refused");
}

bool SshTestSession::RunPassword(int port, const std::string& user, const std::string& password,
                                 const std::string& command) {
    return Connect(port, true) && RequestUserauth() && LoginPassword(user, password) && OpenSession() && Exec(command);
}

bool SshTestSession::RunRsaKey(int port, const std::string& user, const std::string& pemPath,
                               const std::string& command) {
    return Connect(port, true) && RequestUserauth() && LoginRsaKey(user, pemPath) && OpenSession() && Exec(command);
}

bool SshTestSession::ReadToClose(std::string& out, std::string& err) {
    DataBuffer data, extended;
    while (!channel.closeReceived) {
        SshReadOutcome outcome;
        if (!transport.readChannelData(channel, 0, true, false, false, kWaitMs, data, extended, outcome, nullptr, log,
                                       false, kSshCalledFromTunnel, false))
            if (!channel.closeReceived)
                return Fail("read channel");
    }
    out.assign(reinterpret_cast<const char*>(data.getData()), data.getSize());
    err.assign(reinterpret_cast<const char*>(extended.getData()), extended.getSize());
    return true;
}

} // namespace grvtest
