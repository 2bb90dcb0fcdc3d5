#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace pelicove::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pelicove-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  path_ = made != nullptr ? std::filesystem::path(made) : std::filesystem::path(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Config loopbackConfig(const std::filesystem::path& root) {
  Config c;
  c.home = root / "home";
  c.localAppData = (root / "local").string();
  c.userConfigDir = root / "config";
  c.executable = "/opt/pelicove/bin/pelicove";
  c.listenAddress4 = "127.0.0.1";
  c.listenAddress6 = "::1";
  c.portFirst4 = c.portLast4 = 0;
  c.portFirst6 = c.portLast6 = 0;
  c.serviceURL = "https://127.0.0.1:9";
  c.headless = true;
  c.portMapping = false;
  c.gatewayAddress = "127.0.0.1";  // should a test turn probing on, NAT-PMP stays on loopback
  c.natPMPPort = 9;
  c.handshakeTimeout = std::chrono::seconds(2);
  return c;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

class RecordingContext final : public ReceiveContext {
 public:
  RecordingContext(RecordingContexts& owner, std::shared_ptr<RecordingContexts::Seen> seen)
      : owner_(owner), seen_(std::move(seen)) {}
  Status process(uint8_t type, ByteView payload) override {
    std::lock_guard lock(owner_.mu_);
    seen_->records.push_back(OpenedRecord{type, Bytes(payload.begin(), payload.end())});
    owner_.cv_.notify_all();
    if (type == owner_.refuseType) return fail("refused record type");
    return {};
  }
  void pause() override {
    std::lock_guard lock(owner_.mu_);
    seen_->paused = true;
    owner_.cv_.notify_all();
  }

 private:
  RecordingContexts& owner_;
  std::shared_ptr<RecordingContexts::Seen> seen_;
};

std::unique_ptr<ReceiveContext> RecordingContexts::make(const StreamStart& start) {
  auto seen = std::make_shared<Seen>();
  seen->sessionID = start.sessionID;
  seen->receiveMode = start.receiveMode;
  std::lock_guard lock(mu_);
  seen_.push_back(seen);
  return std::make_unique<RecordingContext>(*this, seen);
}

bool RecordingContexts::waitPaused(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t paused = 0;
    for (auto& s : seen_) paused += s->paused ? 1 : 0;
    return paused >= n;
  });
}

bool RecordingContexts::waitRecords(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t count = 0;
    for (auto& s : seen_) count += s->records.size();
    return count >= n;
  });
}

std::vector<RecordingContexts::Seen> RecordingContexts::snapshot() {
  std::lock_guard lock(mu_);
  std::vector<Seen> out;
  for (auto& s : seen_) out.push_back(*s);
  return out;
}

Result<TestSender> TestSender::connect(int port, const std::string& host) {
  auto conn = platform::dialTcp(host, port, std::chrono::seconds(5));
  if (!conn) return conn.takeError();
  auto key = platform::x25519Generate();
  if (!key) return key.takeError();
  TestSender s;
  s.conn = std::move(conn).value();
  s.key = *key;
  (void)platform::randomFill(s.salt);
  s.conn->setDeadline(platform::SteadyClock::now() + std::chrono::seconds(10));
  return s;
}

Bytes TestSender::shortString(std::string_view s) {
  Bytes out;
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes TestSender::manualHandshake(std::string_view sessionID, std::string_view token) {
  Bytes out = toBytes("PLV5");
  auto sid = shortString(sessionID);
  auto tok = shortString(token);
  out.insert(out.end(), sid.begin(), sid.end());
  out.insert(out.end(), tok.begin(), tok.end());
  out.insert(out.end(), key.publicKey.begin(), key.publicKey.end());
  out.insert(out.end(), salt.begin(), salt.end());
  return out;
}

Bytes TestSender::trustedHandshake(std::string_view deviceID, uint64_t timestamp, ByteView secret) {
  Bytes out = toBytes("PLA6");
  auto did = shortString(deviceID);
  out.insert(out.end(), did.begin(), did.end());
  out.insert(out.end(), key.publicKey.begin(), key.publicKey.end());
  out.insert(out.end(), salt.begin(), salt.end());
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(timestamp >> (8 * i)));
  std::array<uint8_t, 16> nonce{};
  (void)platform::randomFill(nonce);
  out.insert(out.end(), nonce.begin(), nonce.end());
  // The proof covers everything after the length byte framing, in handshake order.
  Bytes signedBytes = toBytes("PLA6");
  signedBytes.insert(signedBytes.end(), deviceID.begin(), deviceID.end());
  signedBytes.insert(signedBytes.end(), out.end() - 72, out.end());
  auto proof = platform::hmacSha256(secret, signedBytes);
  out.insert(out.end(), proof.begin(), proof.end());
  return out;
}

Status TestSender::sendRaw(ByteView bytes) {
  return conn->writeAll(bytes);
}

Result<OpenedRecord> TestSender::readAck(const std::string& sessionID, ByteView receiverPublic) {
  auto derived = deriveSenderCrypto(key, receiverPublic, sessionID, salt);
  if (!derived) return derived.takeError();
  crypto = std::move(derived).value();
  auto envelope = readWireEnvelope(*conn);
  if (!envelope) return envelope.takeError();
  lastAckSeq = 0;
  for (int i = 0; i < 8; ++i) lastAckSeq = (lastAckSeq << 8) | (*envelope)[static_cast<size_t>(i)];
  return openEnvelope(*crypto.recv, crypto.sessionID, *envelope);
}

Status TestSender::sendRecord(uint8_t type, ByteView payload) {
  return writeDirectRecord(*conn, crypto, type, payload);
}

Result<OpenedRecord> TestSender::readRecord() {
  auto envelope = readWireEnvelope(*conn);
  if (!envelope) return envelope.takeError();
  return openEnvelope(*crypto.recv, crypto.sessionID, *envelope);
}

bool TestSender::waitClosed(std::chrono::milliseconds timeout) {
  conn->setReadDeadline(platform::SteadyClock::now() + timeout);
  std::array<uint8_t, 256> buf{};
  for (;;) {
    auto n = conn->readSome(buf);
    if (!n)
      return n.error() == platform::kEndOfStream || n.error().find("reset") != std::string::npos;
  }
}

}  // namespace pelicove::testing
