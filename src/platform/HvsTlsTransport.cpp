/*
 * Carries a Modbus TCP byte stream over TLS, with OpenSSL running on the socket of a plain TCP
 * client. Connect loads the certificate files, opens the TCP link and then runs the handshake;
 * what OpenSSL's callbacks notice on the way gathers in Seen, from which the failure texts are
 * later made. After that Write encrypts straight to the socket, and TakeAvailable decrypts into
 * Buffer, which the input methods empty. Calls that cannot proceed wait in short slices that may
 * run events, and those events may close the link, so the SSL object has to be checked again after
 * each wait.
 */
#include "HvsTlsTransport.h"

#include "HvsCertificates.h"
#include "HvsFolders.h"
#include "HvsShared.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>

namespace {

// As the plain connection: a request that cannot leave within this is stuck.
constexpr int WriteTimeoutMs = 5000;
// How long, at most, a TLS 1.3 connection waits after its handshake for the server's verdict on
// the client certificate. A server that accepts sends its session tickets at once; one that sends
// none costs this much on every connect.
constexpr int VerdictLimitMs = 1000;

// TLS handshake message types and alerts the messages look for.
constexpr int MsgCertificateRequest = 13;
constexpr int MsgNewSessionTicket = 4;
// Received alerts are tested with "> AlertCloseNotify", so an orderly close is not reported as a
// refusal.
constexpr int AlertCloseNotify = 0;
constexpr int AlertHandshakeFailure = 40;
constexpr int AlertProtocolVersion = 70;

// OpenSSL writes to the socket with plain send(): a write to a peer that has reset the connection
// would raise SIGPIPE and end the program. While OpenSSL runs, SIGPIPE is held back on this thread
// and one raised meanwhile is taken away (what MSG_NOSIGNAL does for the plain connection).
class TNoSigPipe {
public:
    // Notes whether a SIGPIPE was already waiting before the block begins, so the destructor can
    // tell an older signal from one raised by OpenSSL.
    TNoSigPipe()
    {
        sigemptyset(&Pipe);
        sigaddset(&Pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        WasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &Pipe, &Old);
    }
    ~TNoSigPipe()
    {
        // A SIGPIPE that was pending before belongs to the surrounding code and stays. Ordinary
        // signals do not queue, so one raised meanwhile has merged with it.
        if (!WasPending) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                // The zero time-out makes sigtimedwait return at once if the signal is gone by
                // now; only an interruption by another signal repeats the call.
                const timespec none{0, 0};
                while (sigtimedwait(&Pipe, nullptr, &none) < 0 && errno == EINTR) {
                }
            }
        }
        // Comes after the removal: with the old mask back, a SIGPIPE still pending would be
        // delivered here and could end the program.
        pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    }
    TNoSigPipe(const TNoSigPipe&) = delete;
    TNoSigPipe& operator=(const TNoSigPipe&) = delete;

private:
    sigset_t Pipe{};
    sigset_t Old{};
    bool WasPending = false;
};

// The callbacks are set on the context and get only the SSL object, so the way back to the
// client's notes is the pointer Handshake stores in it. Null until then.
THvsTlsTcpClient::TSeen* SeenOf(const SSL* ssl) { return static_cast<THvsTlsTcpClient::TSeen*>(SSL_get_app_data(ssl)); }

// OpenSSL calls this for protocol messages in both directions; writeP marks sent ones, which are
// skipped. The first byte of a handshake message is its type, and an alert is two bytes, level and
// description: 2, 40 stores 40 in AlertReceived. An alert does not count as ServerSpoke, which
// HandshakeFailure relies on.
void MessageCallback(int writeP, int, int contentType, const void* buf, size_t len, SSL* ssl, void*)
{
    THvsTlsTcpClient::TSeen* seen = SeenOf(ssl);
    if (!seen || writeP || len < 1)
        return;
    const auto* b = static_cast<const unsigned char*>(buf);
    if (contentType == SSL3_RT_HANDSHAKE) {
        seen->ServerSpoke = true;
        if (b[0] == MsgCertificateRequest)
            seen->CertRequested = true;
        if (b[0] == MsgNewSessionTicket)
            seen->TicketOrData = true;
    } else if (contentType == SSL3_RT_ALERT && len >= 2) {
        seen->AlertReceived = b[1];
    }
}

// Keeps OpenSSL's verdict (never overrides it) and notes the first certificate it refused.
int VerifyCallback(int ok, X509_STORE_CTX* store)
{
    if (ok)
        return ok;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    THvsTlsTcpClient::TSeen* seen = ssl ? SeenOf(ssl) : nullptr;
    // 0 means nothing was refused so far. Later refusals are ignored, so the message names the
    // first cause and not one that follows from it.
    if (seen && seen->VerifyError == 0) {
        seen->VerifyError = X509_STORE_CTX_get_error(store);
        // The certificate is borrowed from the store context and not freed here, so its texts are
        // taken now. Without a certificate only the error number is kept.
        if (X509* cert = X509_STORE_CTX_get_current_cert(store)) {
            seen->VerifySubject = Certificates::NameText(X509_get_subject_name(cert)).toStdString();
            seen->VerifyIssuer = Certificates::NameText(X509_get_issuer_name(cert)).toStdString();
            seen->VerifyNotBefore = Certificates::TimeText(X509_get0_notBefore(cert)).toStdString();
            seen->VerifyNotAfter = Certificates::TimeText(X509_get0_notAfter(cert)).toStdString();
            seen->VerifyNames = Certificates::AltNamesText(cert).toStdString();
        }
    }
    return ok;
}

// Gives OpenSSL the passphrase for an encrypted key. The returned length counts, so no terminator
// is written. A passphrase longer than the buffer yields 0 and not a shortened one. Passing this
// callback also keeps OpenSSL from prompting on the terminal, its default.
int PassphraseCallback(char* buf, int size, int, void* user)
{
    const auto* pass = static_cast<const std::string*>(user);
    if (!pass || pass->empty() || int(pass->size()) > size)
        return 0;
    std::copy(pass->begin(), pass->end(), buf);
    return int(pass->size());
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString OpenSslReason(unsigned long err)
{
    const char* reason = err ? ERR_reason_error_string(err) : nullptr;
    return reason ? QString::fromLatin1(reason) : QStringLiteral("unknown reason");
}

// Alerts that speak about a certificate. They point to the client's own only if the server asked
// for one, which AlertFailure checks; it also adds handshake_failure, too general to be listed
// here.
bool IsCertificateAlert(int alert)
{
    switch (alert) {
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
    case SSL_AD_CERTIFICATE_REQUIRED: return true;
    default: return false;
    }
}

}   // namespace

THvsTlsTcpClient::THvsTlsTcpClient(THvsTlsConfig config) : Config(std::move(config)) {}

// Disconnect releases the connection's SSL object but keeps the context, which is freed here or
// replaced by the next MakeContext.
THvsTlsTcpClient::~THvsTlsTcpClient()
{
    Disconnect();
    if (Ctx)
        SSL_CTX_free(Ctx);
}

// Builds a new context for each Connect, so changed files and settings take effect on a reconnect.
// Stops at the first problem with Error set; the half-made context stays in Ctx until the next
// call or the destructor frees it. The CA file is required, while certificate and key come both or
// not at all.
bool THvsTlsTcpClient::MakeContext()
{
    if (Ctx)
        SSL_CTX_free(Ctx);
    Ctx = SSL_CTX_new(TLS_client_method());
    if (!Ctx) {
        Error = QStringLiteral("TLS is not available: %1.").arg(OpenSslReason(ERR_get_error()));
        return false;
    }
    SSL_CTX_set_min_proto_version(Ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(Ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // No session is resumed: each connect makes a full handshake, in which the server's
    // certificate is checked again.
    SSL_CTX_set_session_cache_mode(Ctx, SSL_SESS_CACHE_OFF);
    // For a client, SSL_VERIFY_PEER ends the handshake when the check fails. VerifyCallback must
    // therefore return its ok unchanged.
    SSL_CTX_set_verify(Ctx, SSL_VERIFY_PEER, VerifyCallback);
    SSL_CTX_set_msg_callback(Ctx, MessageCallback);

    const QString ca = Q(Config.CaFile).trimmed();
    if (ca.isEmpty()) {
        Error = QStringLiteral("No CA file is chosen: the server's certificate cannot be checked.");
        return false;
    }
    if (const QString problem = Certificates::FileProblem(ca); !problem.isEmpty()) {
        Error = QStringLiteral("The CA file %1 %2.").arg(ca, problem);
        return false;
    }
    if (SSL_CTX_load_verify_file(Ctx, QFile::encodeName(ca).constData()) != 1) {
        Error = QStringLiteral("The CA file %1 holds no PEM certificate.").arg(ca);
        return false;
    }

    const QString cert = Q(Config.CertFile).trimmed();
    const QString key = Q(Config.KeyFile).trimmed();
    if (cert.isEmpty() && key.isEmpty())
        return true;
    if (cert.isEmpty()) {
        Error = QStringLiteral("A key file is chosen but no certificate file.");
        return false;
    }
    if (key.isEmpty()) {
        Error = QStringLiteral("A certificate file is chosen but no key file.");
        return false;
    }
    if (const QString problem = Certificates::FileProblem(cert); !problem.isEmpty()) {
        Error = QStringLiteral("The certificate file %1 %2.").arg(cert, problem);
        return false;
    }
    // The file may hold intermediate certificates after the client's own; they are sent along so
    // that the server can build the chain to its CA.
    if (SSL_CTX_use_certificate_chain_file(Ctx, QFile::encodeName(cert).constData()) != 1) {
        Error = QStringLiteral("The certificate file %1 holds no PEM certificate.").arg(cert);
        return false;
    }
    if (const QString problem = Certificates::FileProblem(key); !problem.isEmpty()) {
        Error = QStringLiteral("The key file %1 %2.").arg(key, problem);
        return false;
    }
    QByteArray pem;
    // The key is read into memory with a limit of 1 << 20 = 1048576 bytes, so the same bytes can
    // be parsed and, on failure, searched for the encryption mark.
    if (QString why; !Folders::ReadRegularFileStart(key, 1 << 20, pem, why)) {
        Error = QStringLiteral("The key file %1 cannot be read: %2").arg(key, why);
        if (!Error.endsWith(u'.'))
            Error += u'.';
        return false;
    }
    // The BIO reads directly from pem without a copy, so pem has to stay unchanged until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, PassphraseCallback, &Config.KeyPassphrase);
    BIO_free(bio);
    ERR_clear_error();
    if (!pkey) {
        // Both PEM forms of an encrypted key carry this word, in the BEGIN line or in the
        // Proc-Type header, so it separates a passphrase problem from a file without a key.
        if (pem.contains("ENCRYPTED"))
            Error = Config.KeyPassphrase.empty()
                        ? QStringLiteral("The key file %1 is encrypted, and no passphrase is given.").arg(key)
                        : QStringLiteral("The key file %1 is encrypted, and the passphrase does not open it.").arg(key);
        else
            Error = QStringLiteral("The key file %1 holds no PEM private key.").arg(key);
        return false;
    }
    // The check compares the key with the certificate already in the context, so the certificate
    // has to be loaded first. The context takes its own reference to the key, hence the free below
    // in either case.
    const bool used = SSL_CTX_use_PrivateKey(Ctx, pkey) == 1 && SSL_CTX_check_private_key(Ctx) == 1;
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    if (!used) {
        Error = QStringLiteral("The key in %1 does not match the certificate in %2.").arg(key, cert);
        return false;
    }
    // Warned, not refused as ssh does: FAT media show every file as 0777.
    if (const QString open = Certificates::ReadableByOthers(key); !open.isEmpty())
        Session.KeyWarning = QStringLiteral("The key file %1").arg(open).toStdString();
    return true;
}

// Returns true only after the server's certificate was accepted; otherwise Error holds the reason.
// The handshake gets what the earlier steps left of the time-out: with 3000 ms given and 1200 ms
// used, 1800 ms remain. With timeoutMs 0 it gets HandshakeLimitMs.
bool THvsTlsTcpClient::Connect(const std::string& host, uint16_t port, uint16_t timeoutMs)
{
    // Has to come first, since Handshake assigns a new SSL object to Ssl without freeing an old
    // one.
    Disconnect();
    Buffer.Clear();
    Error.clear();
    // Before MakeContext, which may put the key file warning into Session.
    Session = {};
    Host = Q(host).trimmed();
    Port = port;
    TimeoutMs = timeoutMs;
    Where = HostPortText(Host, Port);
    QElapsedTimer took;
    took.start();
    // The files first: a wrong one needs no connection to be found.
    if (!MakeContext())
        return false;
    if (!Tcp.Connect(host, port, timeoutMs)) {
        Error = Q(Tcp.LastError());
        return false;
    }
    // (A negative time would be a deadline that never comes.)
    const QDeadlineTimer deadline(timeoutMs ? std::max<qint64>(qint64(timeoutMs) - took.elapsed(), 0)
                                            : qint64(HandshakeLimitMs));
    // On failure the SSL object goes first and then the socket under it. No close_notify is sent.
    if (!Handshake(deadline)) {
        FreeSsl();
        Tcp.Disconnect();
        return false;
    }
    // Counted from the start of Connect, so it includes reading the files and the TCP connect.
    Session.HandshakeMs = int(took.elapsed());
    return true;
}

// Drives SSL_connect until it succeeds, fails or runs out of time. On false Error is set, and a
// remaining SSL object is left for Connect to free.
bool THvsTlsTcpClient::Handshake(const QDeadlineTimer& deadline)
{
    // The callbacks only add to these notes; old ones would blame this connection for an earlier
    // one's alert or certificate.
    Seen = {};
    PeerClosed = false;
    Ssl = SSL_new(Ctx);
    // SSL_set_fd does not hand over the socket: SSL_free leaves it open, and Tcp closes it.
    if (!Ssl || SSL_set_fd(Ssl, Tcp.Descriptor()) != 1) {
        Error = QStringLiteral("TLS could not be started on %1: %2.").arg(Where, OpenSslReason(ERR_get_error()));
        return false;
    }
    // Before SSL_connect, or the callbacks would find no place for their notes.
    SSL_set_app_data(Ssl, &Seen);
    // An address is checked against the certificate's IP entries, a name against its DNS entries.
    const QString serverName = Q(Config.ServerName).trimmed();
    // A configured server name replaces the host in the check. Connecting by address with
    // ServerName "plc.example" requires a certificate for plc.example and also sends that name in
    // the greeting.
    const QString name = serverName.isEmpty() ? Host : serverName;
    const QByteArray nameBytes = name.toUtf8();
    if (QHostAddress address; address.setAddress(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Ssl), nameBytes.constData());
    } else {
        // A wildcard must fill a whole label: *.example can match plc.example, p*.example cannot.
        SSL_set_hostflags(Ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(Ssl, nameBytes.constData());
        SSL_set_tlsext_host_name(Ssl, nameBytes.constData());
    }
    for (;;) {
        // SSL_get_error also looks at this thread's error queue, so an entry left from before
        // could turn a mere "want read" into a failure. For the same reason it is asked directly
        // after the call.
        ERR_clear_error();
        int r = 0;
        int e = SSL_ERROR_NONE;
        {
            TNoSigPipe quiet;
            r = SSL_connect(Ssl);
            e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(Ssl, r);
        }
        if (r == 1)
            break;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            Error = HandshakeFailure(e, ERR_peek_error());
            return false;
        }
        // Tested after the attempt, so even a deadline already used up gets one SSL_connect, and a
        // handshake completed at the last moment counts.
        if (deadline.hasExpired()) {
            Error = QStringLiteral("The TLS handshake with %1 did not finish within %2 ms%3.")
                        .arg(Where)
                        .arg(TimeoutMs ? int(TimeoutMs) : HandshakeLimitMs)
                        .arg(Seen.ServerSpoke ? QString()
                                              : QStringLiteral(": the peer did not answer the TLS greeting"));
            return false;
        }
        // False means that Ssl was freed while events ran; it must not be used after that.
        if (!WaitSlice(e == SSL_ERROR_WANT_WRITE, deadline.remainingTime())) {
            Error = QStringLiteral("The link to %1 was closed during the TLS handshake.").arg(Where);
            return false;
        }
    }
    // In TLS 1.3 the client finishes before the server has judged the client certificate, so
    // success of SSL_connect does not yet tell. In TLS 1.2 the server's last message comes after
    // that judgement.
    if (SSL_version(Ssl) == TLS1_3_VERSION && Seen.CertRequested && !AwaitVerdict(deadline))
        return false;
    Session.Version = SSL_get_version(Ssl);
    Session.Cipher = SSL_get_cipher_name(Ssl);
    if (X509* peer = SSL_get1_peer_certificate(Ssl)) {
        Session.PeerSubject = Certificates::NameText(X509_get_subject_name(peer)).toStdString();
        Session.PeerExpiry = Certificates::TimeText(X509_get0_notAfter(peer)).toStdString();
        Session.PeerRole = Certificates::RoleText(peer).toStdString();
        X509_free(peer);
    }
    return true;
}

// Waits for a sign that the server accepted the client: a session ticket or data. The limit is the
// smaller of the time left and VerdictLimitMs: 3000 ms left gives 1000, 400 left gives 400.
// Running out of it counts as success, since a server may send no tickets; a later refusal then
// shows up in TakeAvailable.
bool THvsTlsTcpClient::AwaitVerdict(const QDeadlineTimer& deadline)
{
    QDeadlineTimer limit(std::min<qint64>(deadline.remainingTime(), VerdictLimitMs));
    while (!Seen.TicketOrData && !limit.hasExpired()) {
        // The read is also what makes OpenSSL process a ticket. A ticket yields no data, so the
        // call returns false while MessageCallback sets the flag, which is why it is tested again
        // below. Data that did come stays in Buffer for the caller.
        if (TakeAvailable())
            Seen.TicketOrData = true;
        if (PeerClosed)
            return false;   // TakeAvailable said why
        if (Seen.TicketOrData)
            break;
        if (!WaitSlice(false, limit.remainingTime())) {
            Error = QStringLiteral("The link to %1 was closed during the TLS handshake.").arg(Where);
            return false;
        }
    }
    return true;
}

QString THvsTlsTcpClient::AlertFailure() const
{
    const int alert = Seen.AlertReceived;
    // OpenSSL 3.0 has no words for TLS 1.3's own alert.
    const QString said = alert == SSL_AD_CERTIFICATE_REQUIRED ? QStringLiteral("certificate required")
                                                              : QString::fromLatin1(SSL_alert_desc_string_long(alert));
    // Servers send handshake_failure for other reasons too, such as no common cipher, so it is put
    // down to the certificate only if one was requested.
    if (Seen.CertRequested && (IsCertificateAlert(alert) || alert == AlertHandshakeFailure)) {
        if (Config.CertFile.empty())
            return QStringLiteral(
                       "The server at %1 requires a client certificate, and none is chosen (the server says: %2).")
                .arg(Where, said);
        return QStringLiteral("The server at %1 refused the client certificate (the server says: %2).")
            .arg(Where, said);
    }
    if (alert == AlertProtocolVersion)
        return QStringLiteral(
                   "The server at %1 refused the TLS handshake: it speaks neither TLS 1.2 nor TLS 1.3 (the server says: %2).")
            .arg(Where, said);
    return QStringLiteral("The server at %1 refused the TLS handshake (the server says: %2).").arg(Where, said);
}

// Picks the message from the most specific evidence to the least: our own refusal of the
// certificate, an alert from the server, no TLS answer, a close, and last OpenSSL's reason. The
// order matters, because a refused certificate also arrives as a plain SSL_ERROR_SSL.
QString THvsTlsTcpClient::HandshakeFailure(int sslError, unsigned long err) const
{
    if (Seen.VerifyError != 0) {
        const QString subject = Q(Seen.VerifySubject);
        switch (Seen.VerifyError) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return QStringLiteral("The server's certificate (%1) expired on %2.").arg(subject, Q(Seen.VerifyNotAfter));
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return QStringLiteral("The server's certificate (%1) is not valid before %2 (are the clocks right?).")
                .arg(subject, Q(Seen.VerifyNotBefore));
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: {
            const QString serverName = Q(Config.ServerName).trimmed();
            const QString names = Seen.VerifyNames.empty() ? QStringLiteral("no alternative names")
                                                           : Q(Seen.VerifyNames);
            return QStringLiteral("The server's certificate (%1) is not made out to %2: it names %3.")
                .arg(subject, serverName.isEmpty() ? Host : serverName, names);
        }
        // These all mean that no valid chain leads from the server's certificate to the CA file,
        // so they share one message that names the issuer found and the file chosen.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            return QStringLiteral("The server's certificate (%1, issued by %2) is not issued by the chosen CA (%3).")
                .arg(subject, Q(Seen.VerifyIssuer), Q(Config.CaFile));
        default:
            return QStringLiteral("The server's certificate (%1) is refused: %2.")
                .arg(subject, QString::fromLatin1(X509_verify_cert_error_string(Seen.VerifyError)));
        }
    }
    if (Seen.AlertReceived > AlertCloseNotify)
        return AlertFailure();
    // Has to follow the alert test: a server that refuses the greeting with an alert alone has
    // sent no handshake message, yet it does speak TLS. Here SSL_ERROR_SSL means that bytes came
    // which OpenSSL could not read as TLS.
    if (!Seen.ServerSpoke) {
        if (sslError == SSL_ERROR_SSL)
            return QStringLiteral("The peer at %1 does not speak TLS: it answered the TLS greeting with something else "
                                  "(a plain Modbus TCP device?).")
                .arg(Where);
        return QStringLiteral("The peer at %1 closed the connection without a TLS answer: it speaks no TLS "
                              "(a plain Modbus TCP device?) or refused this client.")
            .arg(Where);
    }
    // SYSCALL is a connection cut without notice, ZERO_RETURN one ended with close_notify.
    if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_ZERO_RETURN)
        return QStringLiteral("The server at %1 closed the connection during the TLS handshake.").arg(Where);
    return QStringLiteral("The TLS handshake with %1 failed: %2.").arg(Where, OpenSslReason(err));
}

// Waits for the socket for one slice at most and runs events if it did not become ready. True does
// not mean ready, only that the SSL object still exists, so callers repeat their OpenSSL call and
// check their own deadline.
bool THvsTlsTcpClient::WaitSlice(bool forWrite, qint64 leftMs)
{
    pollfd p{Tcp.Descriptor(), short(forWrite ? POLLOUT : POLLIN), 0};
    // The lower bound matters: poll takes a negative time as no limit at all.
    if (::poll(&p, 1, int(std::clamp<qint64>(leftMs, 0, SocketWaitSliceMs))) <= 0)
        ProcessEvents();
    // The events may have closed the link.
    return Ssl != nullptr;
}

void THvsTlsTcpClient::FreeSsl()
{
    if (Ssl)
        SSL_free(Ssl);
    // The null pointer is how WaitSlice learns that the link was closed while events ran.
    Ssl = nullptr;
}

// Can be called in any state, also twice. Unread input is dropped, while Error keeps its text.
bool THvsTlsTcpClient::Disconnect()
{
    Buffer.Clear();
    // OpenSSL does not allow SSL_shutdown during a handshake or after a fatal error; PeerClosed is
    // set for the latter.
    if (Ssl && !PeerClosed && SSL_is_init_finished(Ssl)) {
        TNoSigPipe quiet;
        SSL_shutdown(Ssl);   // close_notify, not waited for
    }
    FreeSsl();
    PeerClosed = false;
    ERR_clear_error();
    return Tcp.Disconnect();
}

// Returns true once all bytes were handed to OpenSSL and written, which says nothing about the
// peer having read them. The time limit holds for the whole request, not for each wait.
bool THvsTlsTcpClient::Write(const std::string& bytes)
{
    if (!HasIOHandler()) {
        Error = QStringLiteral("not connected.");
        return false;
    }
    QDeadlineTimer deadline(WriteTimeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ERR_clear_error();
        int n = 0;
        int e = SSL_ERROR_NONE;
        {
            TNoSigPipe quiet;
            // After a "want" result nothing was added to done, so the repeated call has the same
            // pointer and length, as OpenSSL demands of a retried write.
            n = SSL_write(Ssl, bytes.data() + done, int(bytes.size() - done));
            e = n > 0 ? SSL_ERROR_NONE : SSL_get_error(Ssl, n);
        }
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        // A write may also have to wait for input, when the protocol needs a message from the peer
        // first.
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
            if (deadline.hasExpired()) {
                Error = QStringLiteral("the request could not be written within %1 ms: the peer takes nothing.")
                            .arg(WriteTimeoutMs);
                return false;
            }
            if (!WaitSlice(e == SSL_ERROR_WANT_WRITE, deadline.remainingTime())) {
                Error = QStringLiteral("the link was closed while the request was being written.");
                return false;
            }
            continue;
        }
        Error = Seen.AlertReceived > AlertCloseNotify
                    ? AlertFailure()
                    : QStringLiteral("the request could not be written: %1.").arg(OpenSslReason(ERR_peek_error()));
        // Makes Disconnect skip SSL_shutdown, which must not follow a failed write like this one.
        PeerClosed = true;
        return false;
    }
    return true;
}

// Returns whether bytes were added, even if the peer closed right after them; the close is
// reported apart, through PeerClosed and Error. Callers have to look at both.
bool THvsTlsTcpClient::TakeAvailable()
{
    if (!HasIOHandler())
        return false;
    bool any = false;
    char chunk[4096];
    // Reads until OpenSSL has no more, because it may hold decrypted bytes that poll on the socket
    // cannot show. When Buffer is full the rest stays where it is until a later call.
    while (!Buffer.Full()) {
        const int room = int(Buffer.Room(qsizetype(sizeof chunk)));
        ERR_clear_error();
        int n = 0;
        int e = SSL_ERROR_NONE;
        {
            // A read may answer the peer (an alert, a key update).
            TNoSigPipe quiet;
            n = SSL_read(Ssl, chunk, room);
            e = n > 0 ? SSL_ERROR_NONE : SSL_get_error(Ssl, n);
        }
        if (n > 0) {
            Buffer.Append(chunk, qsizetype(n));
            any = true;
            continue;
        }
        // Nothing more for now; the link is still up.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            return any;
        PeerClosed = true;
        // An alert states the server's reason, so it takes precedence over conclusions drawn from
        // when the close came.
        if (Seen.AlertReceived > AlertCloseNotify)
            Error = AlertFailure();
        else if (Seen.CertRequested && !Seen.TicketOrData && SSL_version(Ssl) == TLS1_3_VERSION)
            Error = Config.CertFile.empty()
                        ? QStringLiteral(
                              "The server at %1 closed the connection after the TLS handshake: it requires a client "
                              "certificate, and none is chosen.")
                              .arg(Where)
                        : QStringLiteral(
                              "The server at %1 closed the connection after the TLS handshake: it refused the client "
                              "certificate.")
                              .arg(Where);
        else
            Error = QStringLiteral("The server at %1 closed the TLS connection.").arg(Where);
        return any;
    }
    return any;
}

void THvsTlsTcpClient::CheckForDataOnSource(uint32_t timeoutMs)
{
    // State is passed as functions and not as values, since the socket and the link may change
    // while the wait runs.
    Buffer.Wait(
        timeoutMs, [this] { return Tcp.Descriptor(); }, [this] { return HasIOHandler(); },
        [this] { return TakeAvailable(); }, [this] { return PeerClosed; });
}

std::string THvsTlsTcpClient::InputBufferAsString() { return Buffer.TakeAll(); }

void THvsTlsTcpClient::DiscardInput()
{
    // Passing TakeAvailable lets the discard reach bytes not yet read from the link, such as a
    // late answer, besides those already in Buffer.
    Buffer.Discard([this] { return TakeAvailable(); });
}

// Repeats the last Connect with its stored host, port and time-out, reading the certificate files
// again. Before a first Connect there is no host, and it only disconnects. The outcome is not
// returned; a failure leaves its reason in Error.
void THvsTlsTcpClient::Reconnect()
{
    Disconnect();
    // toStdString makes a separate copy, so Connect can assign Host anew while it still uses its
    // argument.
    if (!Host.isEmpty())
        Connect(Host.toStdString(), Port, TimeoutMs);
}

std::string TlsSessionLine(const THvsTlsSession& s)
{
    std::string line = "TLS: " + s.Version + ", cipher " + s.Cipher + ", server " + s.PeerSubject + ", valid until " +
                       s.PeerExpiry;
    // The role is left out when empty; the other fields appear in any case.
    if (!s.PeerRole.empty())
        line += ", role " + s.PeerRole;
    return line;
}
