// Any request body on any route of the development service gets an answer, never a crash. The
// first byte picks the route; session routes name a real session with its bearer token, so the
// bodies reach the checks behind authorisation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/codec.h"
#include "devservice/service_state.h"

namespace {

using namespace pelicove;
using namespace pelicove::devservice;

struct Fixture {
  std::unique_ptr<ServiceState> state;
  std::string id;
  std::string token;
  int runs = 0;

  void reset() {
    ServiceSettings s;
    s.baseURL = "https://127.0.0.1:8443";
    s.relays = {RelayCandidate{"node", "127.0.0.1", 8444, "local", "localhost"}};
    state = std::make_unique<ServiceState>(s);
    std::string body = R"({"receiverPublicKey":")" + base64Encode(Bytes(32, 1)) + R"("})";
    auto created = state->handle({"POST", "/api/v5/session", "", "", body});
    auto j = json::parse(created.body);
    id = j && j->is_object() ? j->value("id", "") : "";
    token = j && j->is_object() ? j->value("receiverToken", "") : "";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  // Accepted bodies add sessions and scripted replies; start afresh now and then.
  if (f.runs++ % 256 == 0) f.reset();
  if (size == 0) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string session = "/api/v5/session/" + f.id;
  const struct {
    const char* method;
    std::string path;
  } routes[] = {
      {"POST", "/api/v5/session"},
      {"GET", session + "/receiver/status"},
      {"POST", session + "/receiver/register"},
      {"POST", "/api/v5/auto/relay/poll"},
      {"GET", "/api/v5/update/windows"},
      {"POST", "/api/dev/phone/lookup"},
      {"POST", "/api/dev/phone/pair"},
      {"POST", "/api/dev/phone/session"},
      {"POST", "/api/dev/phone/auto/announce"},
      {"POST", "/admin/next-reply"},
      {"POST", "/admin/update-policy"},
      {"POST", "/admin/relay"},
      {"GET", "/admin/sessions"},
      {"GET", "/api/v5/qr/" + body + ".png"},
      {"POST", body},
  };
  const auto& r = routes[data[0] % (sizeof routes / sizeof routes[0])];
  auto reply = f.state->handle({r.method, r.path, "", "Bearer " + f.token, body});
  if (reply.status < 100 || reply.status > 599) __builtin_trap();
  (void)f.state->rendezvousFor(body, (data[0] & 0x80) != 0);
  return 0;
}
