// Session creation, the pairing watch and the explicit exit against the development service:
// what each create reply leaves behind, QR images refused, pairing observed or expired, which
// previous session stays, and what an explicit exit forgets and keeps across a restart.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "app/shutdown.h"
#include "app/startup.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "devkit_harness.h"
#include "platform/crypto.h"
#include "platform/local_time.h"
#include "runtime/fresh_pair.h"
#include "service/service_client.h"
#include "sessions/pairing_calls.h"
#include "sessions/qr_image.h"
#include "sessions/session_create.h"
#include "sessions/session_store.h"
#include "stream/listener.h"
#include "test_png.h"

namespace pelicove::testing {
namespace {

constexpr const char* kScan = "Scan this QR code with Pelicove on your iPhone";

class PairingTest : public DevkitTest {
 protected:
  void TearDown() override {
    // Watches end at their next tick once the application shuts down.
    if (receiver) {
      // The pointer is null when the receiver did not start, and the base teardown must still run
      // then.
      receiver->life.markShuttingDown();
    }
    DevkitTest::TearDown();
  }

  App& start() { return startRecordedReceiver(); }

  // A create reply as the service words it, for a session the service really holds.
  json::Json serviceReply() {
    // Calls the service's handler directly, without HTTP, so the session exists there while the
    // receiver knows nothing of it. A test can then alter the reply and script it for the
    // receiver's own creation call.
    auto r = service->state().handle({"POST", "/api/v5/session", "", "",
                                      encodeSessionCreate(sessionCreateBody(receiver->sessions))});
    EXPECT_EQ(r.status, 201) << r.body;
    return json::Json::parse(r.body);
  }

  // The service answers status calls under the same path prefix as creation, so a scripted
  // creation is only safe while no watch polls.
  void stopWatches() {
    {
      // An ID that no session has makes the running watches see theirs as outdated. Tests also use
      // this value to recognise that a refused creation left the current session alone.
      std::lock_guard lock(receiver->sessions.mu);
      receiver->sessions.currentSessionID = "none-current";
    }
    // A relay primer waits at the node for a phone; with its tunnel closed it sees that its
    // session is no longer current and ends.
    EXPECT_TRUE(waitUntil([&] {
      // The connections are copied under the lock and closed outside it, so a close does not run
      // while the registry is held. The whole step repeats until the threads are idle, because a
      // thread may open another connection after the copy was taken.
      std::vector<platform::ConnPtr> conns;
      {
        std::lock_guard lock(receiver->conns.mu);
        conns.assign(receiver->conns.activeConns.begin(), receiver->conns.activeConns.end());
      }
      for (auto& c : conns) c->close();
      return receiver->streamThreads.waitIdle(50ms);
    }));
  }

  // Returns a copy taken under the lock, because watch threads replace the ID while tests poll it.
  // The result is empty when no session is current and "none-current" after stopWatches().
  std::string current() {
    std::lock_guard lock(receiver->sessions.mu);
    return receiver->sessions.currentSessionID;
  }
  // Text and kind are read under one lock, so the pair belongs to the same status change.
  std::pair<std::string, std::string> status() {
    std::lock_guard lock(receiver->board.mu);
    return {receiver->board.status, receiver->board.statusKind};
  }
  // Hands out shared ownership, so a test can still inspect a session after the registry has
  // dropped it. A null result means the registry does not hold the ID.
  std::shared_ptr<localSession> session(const std::string& id) {
    std::lock_guard lock(receiver->sessions.mu);
    auto it = receiver->sessions.sessions.find(id);
    return it == receiver->sessions.sessions.end() ? nullptr : it->second;
  }
  // An unknown ID also gives false, so waiting on this times out if the session was dropped
  // instead of paired.
  bool paired(const std::string& id) {
    std::lock_guard lock(receiver->sessions.mu);
    auto it = receiver->sessions.sessions.find(id);
    return it != receiver->sessions.sessions.end() && it->second->Paired;
  }
  std::string logText() { return readFile(tmp.path() / "Logs" / "pelicove.log"); }

  // A phone of its own pairs with the session through the service, as a scan would.
  void pairPhone(const std::string& id, const std::string& name) {
    auto info = service->state().session(id);
    ASSERT_TRUE(info);
    auto p = openPhone(name);
    ASSERT_TRUE(p);
    auto r = p->pair(info->pairingURI);
    ASSERT_TRUE(r.ok()) << r.error();
  }
};

// Accepted replies are tried once, with a visible creation. Refused ones are also tried quietly,
// where the failure must reach the log and leave the shown status untouched.
TEST_F(PairingTest, CreateRepliesAndWhatTheyLeave) {
  App& a = start();
  using Mutate = std::function<void(json::Json&)>;
  // Builds a mutation that passes the top-level member names through f and keeps their values, so
  // "pairExpiresAt" becomes "pairexpiresat" or "PairExpiresAt" in the cases below.
  auto rename = [](std::function<std::string(const std::string&)> f) {
    return [f](json::Json& j) {
      json::Json out = json::Json::object();
      for (auto& [k, v] : j.items()) out[f(k)] = v;
      j = out;
    };
  };
  struct Case {
    const char* what;
    int status;
    Mutate mutate;
    std::string quietLog;  // empty: accepted
  };
  const Case cases[] = {
      {"version 5", 201, [](json::Json&) {}, ""},
      {"version 6", 201, [](json::Json& j) { j["protocolVersion"] = 6; }, ""},
      {"lower-case names", 201, rename([](const std::string& k) { return asciiLower(k); }), ""},
      {"upper camel names", 201, rename([](const std::string& k) {
         std::string u = k;
         u[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(u[0])));
         return u;
       }),
       ""},
      {"version 4", 201, [](json::Json& j) { j["protocolVersion"] = 4; },
       "quiet QR refresh: invalid server response"},
      {"empty id", 201, [](json::Json& j) { j["id"] = ""; },
       "quiet QR refresh: invalid server response"},
      {"status 200", 200, [](json::Json&) {}, "quiet QR refresh HTTP 200: {\"id\":"},
  };
  for (const auto& c : cases) {
    for (bool quiet : {false, true}) {
      if (quiet && c.quietLog.empty()) continue;
      SCOPED_TRACE(std::string(c.what) + (quiet ? " quietly" : ""));
      // Must come before the reply is scripted, or a watch's status call could use it up, as both
      // share the path prefix.
      stopWatches();
      json::Json body = serviceReply();
      // Read before the mutation, which may rename the member or empty its value.
      const std::string id = body["id"];
      c.mutate(body);
      service->state().scriptNextReply("/api/v5/session", c.status, body.dump());
      // A known starting text shows whether the creation changed the status.
      setStatus(a.board, "before", "neutral");
      pelicove::createSession(a.sessions, quiet);

      if (!c.quietLog.empty()) {
        EXPECT_EQ(session(id), nullptr);
        // A refused reply must not replace the marker that stopWatches() set.
        EXPECT_EQ(current(), "none-current");
        if (quiet) {
          EXPECT_EQ(status().first, "before");
          EXPECT_NE(logText().find(c.quietLog), std::string::npos) << logText();
        } else {
          EXPECT_EQ(status(),
                    std::make_pair(std::string("Connection setup failed"), std::string("bad")));
        }
        continue;
      }
      EXPECT_EQ(status(), std::make_pair(std::string(kScan), std::string("ready")));
      EXPECT_EQ(current(), id);
      auto s = session(id);
      ASSERT_TRUE(s);
      // Holds for the version 6 reply too: the session is kept as version 5 whatever higher number
      // was announced.
      EXPECT_EQ(s->ProtocolVersion, 5);
      EXPECT_FALSE(s->ReceiverToken.empty());
      EXPECT_FALSE(s->PairExpiresAt.isZero());
      {
        std::lock_guard lock(a.sessions.mu);
        EXPECT_GT(a.sessions.qr.width, 20);
        // Four bytes per pixel with no row padding, so a 100 by 100 image would need 40,000 bytes.
        EXPECT_EQ(a.sessions.qr.bgra.size(),
                  static_cast<size_t>(a.sessions.qr.width * a.sessions.qr.height * 4));
      }
      // The session must already be on disk when creation returns, not only in the registry.
      EXPECT_NE(readFile(sessionsFilePath(a.dataDir)).find(id), std::string::npos);
    }
  }

  // No service at all.
  stopWatches();
  // With the service stopped there is no reply to judge, so the quiet log line has its own
  // wording, without an HTTP status or a complaint about the response.
  service->stop();
  pelicove::createSession(a.sessions, false);
  EXPECT_EQ(status(), std::make_pair(std::string("Connection setup failed"), std::string("bad")));
  setStatus(a.board, "before", "neutral");
  pelicove::createSession(a.sessions, true);
  EXPECT_EQ(status().first, "before");
  EXPECT_NE(logText().find("quiet QR refresh failed: "), std::string::npos);
}

// Creation itself succeeds here and only the image download goes wrong. The session must then be
// absent from the registry even though the service holds it.
TEST_F(PairingTest, RefusedQRImagesLeaveNoSession) {
  App& a = start();
  // Random bytes hardly compress, so the PNG stays near its raw size of 800 * 800 * 4 = 2,560,000
  // bytes, above the 2 MiB limit of 2,097,152.
  Bytes noise(800 * 800 * 4);
  ASSERT_TRUE(platform::randomFill(noise).ok());
  struct Case {
    const char* what;
    int status;
    std::string body;
  };
  // The 4097 by 1 image is tiny as a file, so its width alone gets it refused, one pixel past the
  // limit. Both it and the noise image are otherwise served with status 200.
  const Case cases[] = {
      {"larger than 2 MiB", 200, pngOf(800, 800, noise)},
      {"wider than 4096", 200, rawPng(4097, 1, kGrey, 8, Bytes(4097, 0))},
      {"not a PNG", 200, "<html>"},
      {"404", 404, ""},
  };
  for (const auto& c : cases) {
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (quiet ? " quietly" : ""));
      service->state().scriptNextReply("/api/v5/qr/", c.status, c.body);
      setStatus(a.board, "before", "neutral");
      pelicove::createSession(a.sessions, quiet);
      // The receiver keeps no trace of the failed session, so its ID has to come from the
      // service's list, whose first entry is taken as the one just created.
      const std::string id = service->state().sessions().front().id;
      EXPECT_EQ(session(id), nullptr);
      // Empty and not "none-current", as no creation has succeeded in this test and stopWatches()
      // was not called.
      EXPECT_EQ(current(), "");
      if (quiet) {
        EXPECT_EQ(status().first, "before");
      } else {
        EXPECT_EQ(status(), std::make_pair(std::string("QR download failed"), std::string("bad")));
      }
    }
  }
  EXPECT_NE(logText().find("quiet QR download failed: QR HTTP 404"), std::string::npos);
  EXPECT_NE(logText().find("quiet QR download failed: png: "), std::string::npos);
}

// Each round creates a code, pairs a phone with it and waits for the successor. The table varies
// what the status line shows beforehand and what the register call answers.
TEST_F(PairingTest, PairingIsObservedAndAFreshCodeFollows) {
  App& a = start();
  struct Case {
    const char* what;
    std::string statusBefore;  // empty: as creation left it
    bool activeTask;
    int registerStatus;  // 0: the service's own reply
    std::string registerBody;
    std::string statusAfter;
    size_t relaysAfter;
  };
  const std::string receiving = "Receiving from iPhone · IMG_0001.HEIC";
  const Case cases[] = {
      {"plain", "", false, 0, "", "iPhone connected", 1},
      {"receiving", receiving, false, 0, "", receiving, 1},
      {"active task", "", true, 0, "", kScan, 1},
      {"register 204", "", false, 204, "", "iPhone connected", 1},
      {"register without relays", "", false, 200, R"({"relays":[],"receiverRelayTicket":""})",
       "iPhone connected", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pelicove::createSession(a.sessions, false);
    const std::string id = current();
    ASSERT_FALSE(id.empty());
    // Keeping the pointer lets the checks below read this session after another has become
    // current.
    auto s = session(id);
    ASSERT_EQ(s->Relays.size(), 1u);
    const std::string ticket = s->ReceiverRelayTicket;
    {
      std::lock_guard lock(a.board.mu);
      // A receiving text must survive the pairing, as must the scan text while a task is active;
      // otherwise "iPhone connected" would hide a running transfer.
      if (!c.statusBefore.empty()) a.board.status = c.statusBefore;
      a.board.transferTasks.clear();
      if (c.activeTask) a.board.transferTasks["manual:t-1"].Active = true;
    }
    // Scripted before the phone pairs, because the watch may register as soon as it observes the
    // pairing.
    if (c.registerStatus != 0) {
      service->state().scriptNextReply("/api/v5/session/" + id + "/receiver/register",
                                       c.registerStatus, c.registerBody);
    }
    pairPhone(id, "phone" + std::to_string(n++));
    // The arrival of a new current session marks the point at which the outcome of the pairing can
    // be checked.
    ASSERT_TRUE(waitUntil([&] { return current() != id && !current().empty(); }));
    EXPECT_TRUE(paired(id));
    EXPECT_EQ(status().first, c.statusAfter);
    // A 204 leaves the relays from creation in place, so one remains, while a reply with an empty
    // list clears them to zero.
    EXPECT_EQ(s->Relays.size(), c.relaysAfter);
    // The empty ticket in the last case must not overwrite the one received at creation.
    EXPECT_EQ(s->ReceiverRelayTicket, ticket);
    // The service counts only the calls it answered itself, so scripted cases are left out.
    if (c.registerStatus == 0) {
      EXPECT_EQ(service->state().session(id)->registerCalls, 1);
    }
    EXPECT_TRUE(session(id)) << "a paired session stays usable after the code moves on";
  }
}

TEST_F(PairingTest, UnpairedCodeExpiresIntoANewOne) {
  App& a = start();
  json::Json body = serviceReply();
  const std::string id = body["id"];
  // Two seconds leave room for at least two polls at one per second before the code runs out.
  body["pairExpiresAt"] = formatRFC3339(platform::localTime(a.now() + 2s));
  service->state().scriptNextReply("/api/v5/session", 201, body.dump());
  pelicove::createSession(a.sessions, false);
  ASSERT_EQ(current(), id);
  ASSERT_TRUE(waitUntil([&] { return current() != id && !current().empty(); }, 10s));
  EXPECT_GE(service->state().session(id)->statusCalls, 2) << "polled once a second";
  EXPECT_EQ(session(id), nullptr) << "the unpaired expired session is dropped";
  // Waited for separately, since the status sits behind another lock than the session ID and may
  // change at another moment.
  ASSERT_TRUE(waitUntil([&] { return status().first == kScan; }));
}

// A reply without a pair expiry, or with the zero time, gives a code that has expired already:
// it is replaced like any expired one (at most once per few seconds), never kept for ever.
TEST_F(PairingTest, ACodeWithoutAPairExpiryIsReplacedLikeAnExpiredOne) {
  App& a = start();
  for (bool zero : {false, true}) {
    SCOPED_TRACE(zero ? "the zero time" : "no member");
    json::Json body = serviceReply();
    const std::string id = body["id"];
    if (zero) {
      body["pairExpiresAt"] = "0001-01-01T00:00:00Z";
    } else {
      body.erase("pairExpiresAt");
    }
    service->state().scriptNextReply("/api/v5/session", 201, body.dump());
    pelicove::createSession(a.sessions, false);
    // Asks the service and not current(), because the watch may have replaced the session already.
    ASSERT_TRUE(service->state().session(id)) << "created at the service";
    // The replacement is current and shown.
    ASSERT_TRUE(waitUntil(
        [&] { return current() != id && !current().empty() && status().first == kScan; }, 10s));
    EXPECT_EQ(session(id), nullptr);
    // Ends the replacement's watch before the next round scripts a creation reply under the same
    // path prefix.
    stopWatches();
  }
}

// The lifetime is worked out in whole seconds: no expiry the service can write overflows the
// clock's nanoseconds into a code that never expires.
TEST(PairLifetime, NoExpiryOverflowsTheClock) {
  // Dereferences the parse result unchecked, so the texts passed in must be valid RFC 3339 times.
  const auto at = [](const char* text) { return *parseRFC3339(text); };
  const Time now = at("2027-01-01T00:00:00Z");
  // The service date equals the local time, so the calls with and without a date must give the
  // same lifetime.
  const int64_t serviceDate = now.unixSeconds;
  struct Case {
    const char* name;
    Time expires;
    std::chrono::steady_clock::duration lifetime;
  };
  // A signed 64-bit count of nanoseconds spans about 292 years either way. The year 1700 fits when
  // counted from 1970, yet it lies 327 years before 2027, so the difference itself would overflow
  // and is clamped. The zero time is a case of its own: it gives 0 and not the negative limit.
  // Fractions survive, as 600.5 seconds shows.
  const Case cases[] = {
      {"missing (the zero time)", Time{}, 0s},
      {"before the clock's range", at("1200-01-01T00:00:00Z"), -kMaxPairLifetime},
      {"inside the clock's range, far past", at("1700-01-01T00:00:00Z"), -kMaxPairLifetime},
      {"far future", at("9999-12-31T23:59:59Z"), kMaxPairLifetime},
      {"ten minutes", at("2027-01-01T00:10:00.5Z"), 600s + 500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pairLifetime(c.expires, serviceDate, now), c.lifetime);
    EXPECT_EQ(pairLifetime(c.expires, 0, now), c.lifetime) << "without a service date";
  }
}

TEST(PairLifetime, TheServicesLifetimeWhateverOurClockSays) {
  // Expiry is fixed at 10,600 seconds. With a service date of 10,000 the lifetime is 600 seconds
  // whatever the local clock says. Without one, the local time is subtracted instead: 10,600 -
  // 10,300 = 300, and 10,600 - 17,200 = -6,600, which means expired.
  const Time expires = platform::localTime(std::chrono::system_clock::time_point(10'600s));
  const auto at = [](int64_t unix) {
    return platform::localTime(std::chrono::system_clock::time_point(std::chrono::seconds(unix)));
  };
  struct Case {
    const char* name;
    int64_t serviceDate;
    int64_t localNow;
    std::chrono::seconds lifetime;
  };
  const Case cases[] = {
      {"clocks agree", 10'000, 10'000, 600s},
      {"ours two hours ahead", 10'000, 10'000 + 7200, 600s},
      {"ours an hour behind", 10'000, 10'000 - 3600, 600s},
      {"no date: ours decides", 0, 10'300, 300s},
      {"no date, ours ahead: expired", 0, 10'000 + 7200, -6600s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pairLifetime(expires, c.serviceDate, at(c.localNow)), c.lifetime);
  }
}

TEST_F(PairingTest, AClockHoursAheadKeepsOneSession) {
  App& a = start();
  // Set before the creation, so the new code would look long expired if its lifetime were taken
  // from the local clock.
  a.now = [] { return std::chrono::system_clock::now() + 2h; };
  const size_t before = service->state().sessions().size();
  pelicove::createSession(a.sessions, false);
  const std::string id = current();
  ASSERT_FALSE(id.empty());
  // Long enough for several polls, in which a wrongly expired code would be replaced and raise the
  // service's session count.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(current(), id);
  EXPECT_EQ(service->state().sessions().size(), before + 1);
}

TEST_F(PairingTest, ExpiredSessionsAreReplacedAtMostOncePerFewSeconds) {
  App& a = start();
  const size_t before = service->state().sessions().size();
  // This session is made by hand and unknown to the service, so the count there rises only through
  // the renewal.
  auto s = std::make_shared<localSession>();
  s->ID = "expired-session-1";
  {
    std::lock_guard lock(a.sessions.mu);
    a.sessions.currentSessionID = s->ID;
    a.sessions.lastExpiryRenewal = std::chrono::steady_clock::now();  // one renewal just happened
  }
  const auto started = std::chrono::steady_clock::now();
  // The deadline passed a second ago, so renewal is due at once and only the minimum gap since the
  // last one holds it back.
  std::thread watch(
      [&a, s] { watchPairing(a.sessions, s, std::chrono::steady_clock::now() - 1s); });
  ASSERT_TRUE(waitUntil([&] { return current() != s->ID; }, 15s));
  watch.join();
  // The 100 ms allowance covers the start being read slightly after the last renewal time was set.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kMinExpiryRenewalGap - 100ms);
  // Exactly one more session: the expired code must not set off a series of replacements.
  ASSERT_TRUE(waitUntil([&] { return service->state().sessions().size() == before + 1; }));
}

// A previous session stays if it is paired, has an unfinished transfer or is the very one created
// again; otherwise the new one displaces it.
TEST_F(PairingTest, WhichPreviousSessionStaysWhenANewOneBecomesCurrent) {
  // Without relays: a paired session's relay loop would rightly keep running between the cases.
  service->state().setRelays({});
  App& a = start();
  struct Case {
    const char* what;
    std::function<void(localSession&)> prepare;  // under the registry's lock
    bool sameID;
    bool kept;
  };
  const Case cases[] = {
      {"unpaired", [](localSession&) {}, false, false},
      {"paired", [](localSession& s) { s.Paired = true; }, false, true},
      {"unfinished transfer",
       [&a](localSession& s) { a.sessions.manualResumeTransfers[s.ID] = {"transfer-0001"}; }, false,
       true},
      {"same id", [](localSession&) {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    if (c.sameID) {
      // The reply is scripted for both creations, so the second returns the same ID as the first.
      // Watches must be stopped before each scripting, or a poll could consume the reply.
      stopWatches();
      body = serviceReply().dump();
      service->state().scriptNextReply("/api/v5/session", 201, body);
    }
    pelicove::createSession(a.sessions, false);
    const std::string previous = current();
    {
      std::lock_guard lock(a.sessions.mu);
      // Edits the registry directly under its lock, which spares the test a real pairing or
      // transfer.
      c.prepare(*a.sessions.sessions.at(previous));
    }
    if (c.sameID) {
      stopWatches();
      {
        std::lock_guard lock(a.sessions.mu);
        // stopWatches() has just replaced the current ID, so it is put back; the second creation
        // must find the same session current.
        a.sessions.currentSessionID = previous;
      }
      service->state().scriptNextReply("/api/v5/session", 201, body);
    }
    pelicove::createSession(a.sessions, false);
    EXPECT_EQ(current() == previous, c.sameID);
    EXPECT_EQ(session(previous) != nullptr, c.kept);
  }
}

// Goes the whole way from the displayed code to a stored file, so an image that is drawn but
// cannot be scanned would fail here.
TEST_F(PairingTest, PhonePairsFromTheReceiversOwnQRCodeAndSends) {
  App& a = start();
  pelicove::createSession(a.sessions, false);
  const std::string id = current();
  // The image the window draws, back in RGBA order.
  RgbaImage qr;
  {
    std::lock_guard lock(a.sessions.mu);
    qr.width = a.sessions.qr.width;
    qr.height = a.sessions.qr.height;
    qr.pixels = a.sessions.qr.bgra;
  }
  // Swaps the first and third byte of each pixel, which turns blue-green-red order into
  // red-green-blue.
  for (size_t i = 0; i + 3 < qr.pixels.size(); i += 4) {
    std::swap(qr.pixels[i], qr.pixels[i + 2]);
    qr.pixels[i + 3] = 0xff;  // the window's copy carries no alpha
  }
  ASSERT_GT(qr.width, 0);
  const auto pngPath = tmp.path() / "screen.png";
  {
    std::string png = pngOf(qr.width, qr.height, qr.pixels);
    std::ofstream(pngPath, std::ios::binary).write(png.data(), static_cast<long>(png.size()));
  }
  auto phone = openPhone("phone");
  ASSERT_TRUE(phone);
  // The phone gets the path of the saved image and not the pairing URI, so it has to decode the
  // code itself.
  auto pairedReply = phone->pair(utf8Path(pngPath));
  ASSERT_TRUE(pairedReply.ok()) << pairedReply.error();
  ASSERT_TRUE(waitUntil([&] { return paired(id); }));
  ASSERT_TRUE(waitUntil([&] { return status().first == "iPhone connected"; }));

  const auto photo = tmp.path() / "camera" / "IMG_0001.JPG";
  writeFile(photo, std::string(70'000, 'p'));
  auto sent = phone->send({photo}, {});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(sent->allOK());
  const auto streams = recorded.snapshot();
  // One recorded stream, tied to the scanned session and marked Direct, shows that the photo did
  // not take a relay.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(std::make_pair(streams[0].sessionID, std::string(modeName(streams[0].receiveMode))),
            std::make_pair(id, std::string("Direct")));
  EXPECT_EQ(readFile(box.saveDir() / "IMG_0001.JPG"), readFile(photo));
}

TEST_F(PairingTest, ExplicitExitDuringATransferForgetsSessionsOnce) {
  App& a = start();
  pelicove::createSession(a.sessions, false);
  const std::string id = current();
  auto phone = openPhone("phone");
  ASSERT_TRUE(phone);
  ASSERT_TRUE(phone->pair(service->state().session(id)->pairingURI).ok());
  ASSERT_TRUE(waitUntil([&] { return paired(id); }));
  // Leaves a connection open with nothing sent, so that the shutdown has something live to cut.
  auto stream = phone->connectManual();
  ASSERT_TRUE(stream.ok()) << stream.error();
  // Stands for an unfinished transfer on disk. The exit clears the registry's entry for it, but
  // this file must remain.
  const auto state = box.transferStatePath("transfer-0001");
  writeFile(state,
            R"({"transferId":"transfer-0001","sessionId":")" + id + R"(","status":"active"})");
  {
    std::lock_guard lock(a.sessions.mu);
    a.sessions.manualResumeTransfers[id] = {"transfer-0001"};
  }
  // Read while the receiver is still listening, so that the later dial is aimed at the port that
  // was really open.
  const int port = receiverAddress().second;

  shutdown(a);
  EXPECT_FALSE((*stream)->next(5s).ok()) << "the live connection is closed";
  EXPECT_FALSE(platform::dialTcp("127.0.0.1", port, 1s).ok()) << "the listener is closed";
  // The file is rewritten as an empty list and not deleted, and the marker beside it records that
  // a fresh pairing is needed.
  EXPECT_EQ(readFile(sessionsFilePath(a.dataDir)), "[]\n");
  EXPECT_EQ(readFile(freshPairMarkerPath(a.dataDir)), "1\n");
  EXPECT_TRUE(std::filesystem::exists(state));
  {
    EXPECT_TRUE(a.life.shuttingDown());
    EXPECT_TRUE(a.life.autoResumeBlocked());
    std::lock_guard lock(a.sessions.mu);
    EXPECT_TRUE(a.sessions.sessions.empty());
    EXPECT_TRUE(a.sessions.manualResumeTransfers.empty());
    EXPECT_EQ(a.sessions.currentSessionID, "");
    EXPECT_TRUE(a.sessions.qr.bgra.empty());
    EXPECT_EQ(a.sessions.qr.width, 0);
  }

  // A second shutdown does nothing, not even the writes. A fresh code asked for at the pairing
  // may still save the (now empty) sessions as it ends; it ends first.
  ASSERT_TRUE(a.streamThreads.waitIdle(10s));
  // Removing the marker and planting other text in the sessions file makes a write by the second
  // shutdown visible.
  std::filesystem::remove(freshPairMarkerPath(a.dataDir));
  writeFile(sessionsFilePath(a.dataDir), "kept");
  shutdown(a);
  EXPECT_FALSE(freshPairRequired(a.dataDir));
  EXPECT_EQ(readFile(sessionsFilePath(a.dataDir)), "kept");
}

// Starts the receiver three separate steps apart from the recorded one, through startReceiver()
// with a fixed configuration, so that a restart finds the same data directory.
TEST_F(PairingTest, AfterAnExplicitExitOnlyAFreshPairingLiftsTheHold) {
  Config cfg = loopbackConfig(tmp.path() / "receiver");
  cfg.serviceURL = service->baseURL();
  cfg.caFile = service->caFile();
  cfg.autostart = false;
  const auto dataDir = localDataDir(cfg);
  auto startOnce = [&] {
    auto started = pelicove::startReceiver(cfg);
    EXPECT_TRUE(started.ok());
    if (started.ok()) receiver = std::move(*started);
  };
  // Stops without the explicit exit, so this step itself asks for no fresh pairing. Shutdown is
  // marked first to let the watches end, and the network gets up to 10 seconds before the receiver
  // is destroyed.
  auto stopOnce = [&] {
    { receiver->life.markShuttingDown(); }
    stopNetwork(receiver->stream, 10s);
    receiver.reset();
  };
  // Pairs the current session once the receiver has made one other than `after`.
  auto pairCurrent = [&](const std::string& phoneName, const std::string& after) {
    std::string id;
    // The ID is assigned inside the condition, so the one returned is the one that passed the test
    // and not a later read.
    EXPECT_TRUE(waitUntil([&] { return (id = current()) != after && !id.empty(); }));
    pairPhone(id, phoneName);
    EXPECT_TRUE(waitUntil([&] { return paired(id); }));
    return id;
  };

  startOnce();
  ASSERT_TRUE(receiver);
  // An empty `after` accepts whichever session comes first.
  const std::string first = pairCurrent("first", "");
  // The watch finishes its pairing work (which would lift a hold) before the exit.
  ASSERT_TRUE(waitUntil([&] { return current() != first && !current().empty(); }));
  exitFromTray(receiver.get(), {}, [] {});
  ASSERT_TRUE(freshPairRequired(dataDir));
  stopOnce();

  startOnce();
  ASSERT_TRUE(receiver);
  {
    // The hold is in force right after the restart, carried over by the marker on disk.
    EXPECT_TRUE(receiver->life.autoResumeBlocked());
    std::lock_guard lock(receiver->sessions.mu);
    EXPECT_EQ(receiver->sessions.sessions.count(first), 0u) << "the exit forgot the paired session";
  }
  const std::string second = pairCurrent("second", "");
  // The watch thread lifts the hold and then removes the marker; wait for both.
  EXPECT_TRUE(waitUntil([&] { return !receiver->life.autoResumeBlocked(); }));
  EXPECT_TRUE(waitUntil([&] { return !freshPairRequired(dataDir); }));
  // Passing the second ID waits for its successor, so this phone pairs when the hold is already
  // lifted.
  pairCurrent("third", second);
  const std::string log = readFile(dataDir / "Logs" / "pelicove.log");
  const std::string line = "fresh pairing observed";
  const auto seen = log.find(line);
  ASSERT_NE(seen, std::string::npos);
  // Searching from one past the first match finds a repeat if there is one; only the pairing that
  // lifted the hold may write this line.
  EXPECT_EQ(log.find(line, seen + 1), std::string::npos) << "a second pairing logs nothing";
}

}  // namespace
}  // namespace pelicove::testing
