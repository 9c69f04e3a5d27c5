/*
 * Serves the bridge's web page over HTTP, or over HTTPS when CERT is set. Listen binds a Listener,
 * a QTcpServer that passes every accepted descriptor to Admit. Admit applies ALLOW and MAXCLIENTS
 * through AdmitClient, which may evict an older client, and wraps an admitted socket in an
 * HttpConnection. Each parsed request comes back through Dispatch, which checks the Host field,
 * builds a WebRequest and hands it with a WebReply to the handler. connections_ maps each live
 * socket to its connection; a socket's destruction erases its entry.
 */
#include "web/Transport.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include "AddressValue.h"
#include "UnitProcIP.h"
#include "web/RequestOrigin.h"

namespace bridge {
namespace {

// Forward secrecy and authenticated encryption: TLS 1.3's suites, and of
// TLS 1.2's those with an ECDHE key exchange and GCM or ChaCha20-Poly1305.
QList<QSslCipher> StrongCiphers() {
  QList<QSslCipher> strong;
  // For example, a TLS 1.2 suite with ECDH and AES-GCM is kept; one with an RSA key exchange, or
  // with ECDH and CBC, is dropped.
  for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
    const bool tls13 = cipher.protocol() == QSsl::TlsV1_3;
    const bool aead =
        cipher.encryptionMethod().contains("GCM") || cipher.encryptionMethod().contains("CHACHA20");
    if (tls13 || (cipher.keyExchangeMethod() == "ECDH" && aead)) strong.push_back(cipher);
  }
  return strong;
}

// The values of every field of that name, joined by commas.
std::string AllOf(const HttpRequest& request, std::string_view name) {
  std::string joined;
  // Two fields of that name holding "a" and "b" give "a,b"; no such field gives an empty string.
  for (const auto& [field, value] : request.headers) {
    if (field != name) continue;
    if (!joined.empty()) joined += ',';
    joined += value;
  }
  return joined;
}

// An absent field gives an empty QByteArray.
QByteArray FieldOf(const HttpRequest& request, std::string_view name) {
  const auto value = request.Header(name);
  return value ? QByteArray(value->data(), qsizetype(value->size())) : QByteArray();
}

}  // namespace

// Takes each connection as the bridge decides: admitted or closed at once.
class HttpTransport::Listener : public QTcpServer {
 public:
  explicit Listener(HttpTransport& server) : QTcpServer(&server), server_(server) {}

 protected:
  // Each accepted connection goes straight to Admit as a raw descriptor.
  void incomingConnection(qintptr descriptor) override { server_.Admit(descriptor); }

 private:
  HttpTransport& server_;
};

HttpTransport::HttpTransport(const HttpConfig& config, Handler handler)
    : config_(config), handler_(std::move(handler)) {
  std::string problem;
  // Without CERT the page is plain HTTP. If CERT or KEY cannot be loaded, listener_ stays null,
  // Listen returns at once, and nothing is served at all.
  if (!config_.certFile.empty() && !LoadTls(problem)) {
    Log("page: not served: " + problem);
    return;
  }
  listener_ = new Listener(*this);
  Listen();
}

HttpTransport::~HttpTransport() = default;

bool HttpTransport::LoadTls(std::string& problem) {
  QFile certFile(QString::fromStdString(config_.certFile)),
      keyFile(QString::fromStdString(config_.keyFile));
  if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
    problem = "CERT or KEY cannot be read";
    return false;
  }
  const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll());
  const QByteArray keyPem = keyFile.readAll();
  // The key is tried as RSA, then as EC; any other algorithm leaves it null.
  QSslKey key(keyPem, QSsl::Rsa);
  if (key.isNull()) key = QSslKey(keyPem, QSsl::Ec);
  if (chain.isEmpty() || key.isNull()) {
    problem = chain.isEmpty() ? "CERT " + config_.certFile + " holds no certificate"
                              : "KEY " + config_.keyFile + " holds no RSA or EC key";
    return false;
  }
  tlsConfig_ = QSslConfiguration::defaultConfiguration();
  tlsConfig_.setLocalCertificateChain(chain);
  tlsConfig_.setPrivateKey(key);
  tlsConfig_.setProtocol(QSsl::TlsV1_2OrLater);
  tlsConfig_.setCiphers(StrongCiphers());
  tls_ = true;
  return true;
}

void HttpTransport::Listen() {
  // No listener means TLS failed to load; an open listener means an earlier call has already
  // succeeded. Either way the retries stop.
  if (listener_ == nullptr || listener_->isListening()) return;
  const std::string where = EndpointText(config_.listen);
  if (listener_->listen(QHostAddress(kdt::NumericOrder(config_.listen.address)),
                        quint16(config_.listen.port))) {
    listenDown_.Up();
    Log(std::string("page: ") + (tls_ ? "https" : "http") + "://" + where + "/");
    return;
  }
  const std::string reason = listener_->errorString().toStdString();
  // listenDown_ chooses which of the two lines, if either, a repeated failure logs.
  if (const auto line = listenDown_.Line(
          "page: cannot listen on " + where + ": " + reason + "; trying again every second",
          "page: still cannot listen on " + where + ": " + reason)) {
    Log(*line);
  }
  // With this as the context, the retry is dropped if the transport is destroyed first.
  QTimer::singleShot(1000, this, &HttpTransport::Listen);
}

void HttpTransport::Reconfigure(const HttpConfig& config) {
  config_ = config;
  // The new ALLOW is applied to open connections; MAXCLIENTS is left to new arrivals. Because
  // deletion goes through deleteLater, an aborted socket is not erased from the map while it is
  // being walked.
  for (const auto& [socket, connection] : connections_) {
    if (!Allowed(config_.allow, connection->Peer().host)) socket->abort();
  }
}

std::optional<ConnectionPeer> HttpTransport::PeerOf(QTcpSocket* socket) const {
  const auto found = connections_.find(socket);
  if (found == connections_.end()) return std::nullopt;
  return found->second->Peer();
}

std::vector<ClientPlace> HttpTransport::Places(std::vector<HttpConnection*>& connections) const {
  std::vector<ClientPlace> places;
  for (const auto& [socket, connection] : connections_) {
    // Only connected sockets count. connections receives them in the same order as places, so the
    // evict index that AdmitClient returns picks the same client from held.
    if (socket->state() != QAbstractSocket::ConnectedState) continue;
    places.push_back({connection->Peer().host, connection->LastActive(), connection->MayGiveWay()});
    connections.push_back(connection);
  }
  return places;
}

// A client that ALLOW leaves out, or beyond MAXCLIENTS, is closed at once;
// one that is admitted gets a connection of its own.
void HttpTransport::Admit(qintptr descriptor) {
  QTcpSocket* socket = tls_ ? new QSslSocket(this) : new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  // An event stream's events are small and come one after another: none may
  // wait for the browser's delayed acknowledgement of the one before.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  ConnectionPeer peer;
  // Addresses are taken as IPv4 values.
  peer.host = kdt::FromNumericOrder(socket->peerAddress().toIPv4Address());
  peer.local = kdt::FromNumericOrder(socket->localAddress().toIPv4Address());
  peer.who = kdt::IPToStr(peer.host) + ":" + std::to_string(socket->peerPort());
  std::vector<HttpConnection*> held;
  const Admission admission =
      AdmitClient(config_.allow, config_.maxClients, peer.host, Places(held));
  if (admission.evict >= 0) {
    HttpConnection* evicted = held[std::size_t(admission.evict)];
    throttle_.Log("evicted", kdt::IPToStr(evicted->Peer().host),
                  "page: client " + evicted->Peer().who + " closed: " + admission.evicted);
    evicted->Socket()->abort();
  }
  // A refused socket is never entered in connections_, so it is deleted directly here.
  if (!admission.admitted) {
    throttle_.Log("refused: " + KindOf(admission.refusal), kdt::IPToStr(peer.host),
                  "page: refused " + peer.who + ": " + admission.refusal);
    socket->abort();
    socket->deleteLater();
    return;
  }
  auto* connection = new HttpConnection(
      socket, peer,
      [this](HttpConnection& asking, HttpRequest request) { Dispatch(asking, std::move(request)); },
      [this](const HttpConnection& closed, const std::string& why) {
        throttle_.Log("closed: " + why, kdt::IPToStr(closed.Peer().host),
                      "page: client " + closed.Peer().who + " closed: " + why);
      });
  connections_[socket] = connection;
  // The map entry lives as long as its socket, and a disconnect deletes the socket, so a
  // connection that closes leaves no entry behind.
  connect(socket, &QObject::destroyed, this, [this, socket] { connections_.erase(socket); });
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  // Encryption starts only after the connection is registered and its handlers are connected.
  if (tls_) {
    auto* secure = static_cast<QSslSocket*>(socket);
    secure->setSslConfiguration(tlsConfig_);
    secure->startServerEncryption();
  }
}

void HttpTransport::Dispatch(HttpConnection& connection, HttpRequest request) {
  const ConnectionPeer& peer = connection.Peer();
  const std::string host(request.Header("host").value_or(""));
  // The Host field must name this bridge: it is checked against the local address and the
  // configured names, and anything else gets 421.
  if (!HostAccepted(host, peer.local, config_.hosts)) {
    return WebReply(&connection, true, tls_)
        .Error(421, "this bridge is not " + (host.empty() ? std::string("a nameless host") : host) +
                        ": [HTTP] HOST names the names it is reached by");
  }
  WebRequest web;
  // HEAD counts as a GET.
  web.get = request.method == "GET" || request.method == "HEAD";
  web.post = request.method == "POST";
  web.path = request.path;
  web.query = request.query;
  web.body = QByteArray::fromStdString(request.body);
  web.cookie = FieldOf(request, "cookie");
  web.contentType = FieldOf(request, "content-type");
  web.origin = FieldOf(request, "origin");
  web.host = QByteArray::fromStdString(host);
  web.forwardedProto = FieldOf(request, "x-forwarded-proto");
  // The client is found from the joined forwarded-for chain and the configured proxies; when that
  // is the socket's own peer, who is left unchanged.
  web.peer = ClientBehind(peer.host, AllOf(request, "x-forwarded-for"), config_.proxies);
  web.who =
      web.peer == peer.host ? peer.who : kdt::IPToStr(web.peer) + " (through " + peer.who + ")";
  web.https = tls_;
  // A reply to an /api/ path is marked as an API reply.
  const bool api = web.path.starts_with("/api/");
  handler_(web, std::make_unique<WebReply>(&connection, api, tls_));
}

}  // namespace bridge
