// The receiver following the development service's update policy: a critical update stops
// everything new and lets what runs finish, failed checks change nothing, a dismissed
// recommendation comes back, and the update page reaches the desktop's opener untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "base/codec.h"
#include "base/json.h"
#include "base/utf8_path.h"
#include "devkit_harness.h"
#include "platform/crypto.h"
#include "platform/random.h"
#include "sessions/session_create.h"
#include "update/client_version.h"
#include "update/update_check.h"
#include "wire/messages.h"
#include "wire/records.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

// Nothing is checked here, so a case can pass a level such as "urgent" or an empty minimum and
// leave the refusal to the receiver. The defaults make a policy that is not mandatory and points
// at the product's own page, so a case names just the fields it is about.
std::string policyJson(const std::string& latest, const std::string& minimum,
                       const std::string& level, bool mandatory = false,
                       const std::string& url = "https://pelicove.example/download") {
  json::OrderedJson p;
  p["platform"] = "windows";
  p["latestVersion"] = latest;
  p["minimumVersion"] = minimum;
  p["level"] = level;
  p["mandatory"] = mandatory;
  p["updateURL"] = url;
  return json::encodeCompact(p);
}

// A copy of the receiver's update fields that tests compare as a whole. The defaults are the state
// before a check has run, and tests fill it by position, so the field order must match state() and
// every braced expectation below.
struct UpdateState {
  bool available = false;
  std::string level;
  bool dismissed = false;
  bool checked = false;
  bool operator==(const UpdateState&) const = default;
};

// gtest finds this by argument lookup and prints both states when a comparison fails; it has to
// stay in the namespace of UpdateState.
std::ostream& operator<<(std::ostream& o, const UpdateState& s) {
  return o << "{available " << s.available << ", level \"" << s.level << "\", dismissed "
           << s.dismissed << ", checked " << s.checked << "}";
}

class UpdatePolicyTest : public DevkitTest {
 protected:
  void SetUp() override {
    DevkitTest::SetUp();
    // Set before startReceiver() so that the receiver is built with it. With no delay before the
    // first check, the loop test gets its result within its 10 seconds.
    options.configure = [](Config& c) { c.updateFirstCheck = 0s; };
    startReceiver();
  }

  // The service serves this policy and the receiver checks it once.
  void check(const std::string& policy) {
    // The policy has to be in place first, since the check runs on the calling thread and its
    // result is read from state() right afterwards.
    service->state().setUpdatePolicy(policy);
    checkWindowsUpdatePolicy(receiver->update);
  }

  UpdateState state() {
    // The lock makes the four values belong to one moment, even while updatePolicyLoop() runs on
    // another thread.
    std::lock_guard lock(receiver->update.mu);
    return {receiver->update.updateAvailable, receiver->update.updateLevel,
            receiver->update.updateDismissed, receiver->update.updateChecked};
  }
};

TEST_F(UpdatePolicyTest, ACriticalUpdateStopsEverythingNewAndLetsTheRunningTransferFinish) {
  auto phone = pairedPhone();
  EXPECT_FALSE(updateBlocksNewTransfers(receiver->update));
  // A stream already open when the policy turns critical.
  auto open = phone->connectManual();
  ASSERT_TRUE(open.ok()) << open.error();

  // Progress is reported repeatedly; the flag turns the policy once, at the first report, while
  // the send is still under way.
  bool turned = false;
  phone::SendOptions o;
  // At 64 KiB a chunk, the 1 MiB file takes 16 chunks, which leaves plenty to send after the first
  // progress report.
  o.chunkSize = 64 * 1024;
  o.onProgress = [&](const phone::SendProgress&) {
    if (turned) return;
    turned = true;
    // The level sent is "normal", yet "critical" is expected below: the minimum of 0.6.52 raises
    // it. This holds while kClientVersion is below 0.6.52.
    check(policyJson("0.7.0", "0.6.52", "normal"));
  };
  auto running = phone->send({sample("IMG_0001.MOV", 1 << 20), sample("IMG_0002.JPG", 5000)}, o);
  ASSERT_TRUE(turned);
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_TRUE(running->allOK()) << "a transfer already running finishes";
  EXPECT_EQ(state(), (UpdateState{true, "critical", false, true}));
  EXPECT_TRUE(updateBlocksNewTransfers(receiver->update));

  // A manifest on the stream that was open is refused and the stream ends.
  manifest m;
  m.TransferID = "transfer-after-critical";
  fileMeta f;
  f.ID = "file-0001";
  f.Name = "IMG_0003.JPG";
  f.Size = 3;
  m.Files = {f};
  ASSERT_TRUE((*open)->send(kKindManifest, json::encodeCompact(m)).ok());
  auto ended = (*open)->next(10s);
  ASSERT_FALSE(ended.ok()) << "the stream ends without a plan";
  // A stream left open would also make next() fail, but by running out of time. Excluding that
  // error leaves a real end of the stream.
  EXPECT_NE(ended.error(), "no reply from the receiver in time");
  EXPECT_NE(logText().find("critical update required"), std::string::npos) << logText();

  // A new connection is closed before it has sent anything.
  auto fresh = TestSender::connect(port());
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->waitClosed(10s));

  // No new pairing session.
  const size_t sessions = service->state().sessions().size();
  pelicove::createSession(receiver->sessions, false);
  EXPECT_EQ(service->state().sessions().size(), sessions);

  // A later check that is no longer critical opens the doors again.
  check(policyJson(kClientVersion, "0.1.0", "normal"));
  EXPECT_FALSE(updateBlocksNewTransfers(receiver->update));
  auto after = TestSender::connect(port());
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->waitClosed(300ms));
}

TEST_F(UpdatePolicyTest, TheLoopChecksAfterStartAndEndsAtOnceAtShutdown) {
  service->state().setUpdatePolicy(policyJson("0.7.0", "0.1.0", "normal"));
  // The future from std::async waits for its thread when destroyed, so the loop must have ended
  // before the test can return.
  auto loop = std::async(std::launch::async, [this] { updatePolicyLoop(receiver->update); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The deadline turns a loop that does not check into a failed comparison below instead of an
  // endless wait.
  while (!state().checked && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(state(), (UpdateState{true, "normal", false, true}));
  // The next check is six hours away; shutdown wakes the loop, which ends.
  receiver->delayed.stop();
  EXPECT_EQ(loop.wait_for(5s), std::future_status::ready);
}

TEST_F(UpdatePolicyTest, AFailedCheckChangesNothingAndSaysWhyInTheLog) {
  check(policyJson("0.7.0", "0.1.0", "recommended"));
  dismissRecommendedUpdate(receiver->update);
  // Starting from a dismissed recommendation makes more mistakes visible: a failed check that
  // reset the dismissal would show as clearly as one that changed the level.
  const UpdateState before{true, "recommended", true, true};
  ASSERT_EQ(state(), before);

  // Well-formed JSON whose padding alone, 40,000 bytes, exceeds 32,768. Cut at the limit it ends
  // inside the padding string, which is why a decode error is expected.
  const std::string longBody = R"({"platform":"windows","padding":")" + std::string(40'000, 'x') +
                               R"(","latestVersion":"0.7.0"})";
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string logged;
  };
  const Case cases[] = {
      {"HTTP 500", [&] { service->state().scriptNextReply("/api/v5/update", 500); },
       "update policy check: HTTP 500"},
      {"HTTP 204", [&] { service->state().scriptNextReply("/api/v5/update", 204); },
       "update policy check: HTTP 204"},
      {"not JSON", [&] { service->state().scriptNextReply("/api/v5/update", 200, "<html>"); },
       "update policy decode: "},
      {"longer than 32 KiB",
       [&] { service->state().scriptNextReply("/api/v5/update", 200, longBody); },
       "update policy decode: "},
      {"a bad level",
       [&] { service->state().setUpdatePolicy(policyJson("0.8.0", "0.1.0", "urgent")); },
       "update policy ignored: bad update level"},
      {"a page off the product domain",
       [&] {
         // Critical and mandatory, so accepting it would change the state. The host begins with
         // the product's domain but ends in another, which a comparison of prefixes would let
         // through.
         service->state().setUpdatePolicy(policyJson("0.8.0", "0.1.0", "critical", true,
                                                     "https://pelicove.example.evil/download"));
       },
       "update policy ignored: unsafe update URL"},
      {"an empty minimum",
       [&] { service->state().setUpdatePolicy(policyJson("0.8.0", "", "critical")); },
       "update policy ignored: bad minimum version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    // Called directly because check() would first set a policy of its own, while c.serve() has
    // already arranged the answer.
    checkWindowsUpdatePolicy(receiver->update);
    EXPECT_EQ(state(), before);
    EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
  }
  EXPECT_EQ(updatePageAddress(receiver->update), "https://pelicove.example/download");
}

TEST_F(UpdatePolicyTest, ADismissedRecommendationComesBackAfterAnotherLevel) {
  // Nothing to dismiss before a recommendation.
  dismissRecommendedUpdate(receiver->update);
  EXPECT_EQ(state(), UpdateState{});

  struct Step {
    const char* what;
    std::string policy;  // empty: "Later" instead of a check
    UpdateState after;
  };
  // Each step starts from the state the one before it left, so the order matters. The dismissal
  // survives 0.7.1 at the same level, is cleared by "normal", and so the next recommendation shows
  // again. In the last step the client is current, and the level is emptied although the service
  // still says "recommended".
  const Step steps[] = {
      {"recommended",
       policyJson("0.7.0", "0.1.0", "recommended"),
       {true, "recommended", false, true}},
      {"later", "", {true, "recommended", true, true}},
      {"recommended again",
       policyJson("0.7.1", "0.1.0", "recommended"),
       {true, "recommended", true, true}},
      {"normal in between", policyJson("0.7.1", "0.1.0", "normal"), {true, "normal", false, true}},
      {"later on a normal update", "", {true, "normal", false, true}},
      {"recommended once more",
       policyJson("0.7.1", "0.1.0", "recommended"),
       {true, "recommended", false, true}},
      {"up to date", policyJson(kClientVersion, "0.1.0", "recommended"), {false, "", false, true}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.policy.empty()) {
      dismissRecommendedUpdate(receiver->update);
    } else {
      check(s.policy);
    }
    EXPECT_EQ(state(), s.after);
  }
}

// The update page through the desktop's opener: one argument, never a shell.
class UpdatePageTest : public SandboxTest {
 protected:
  void SetUp() override {
    opener = tmp.path() / "opener";
    {
      // The inner scope flushes and closes the script before it is made executable and run.
      std::ofstream script(opener);
      // Writes each argument on its own line to a file beside the script, so an address split into
      // two arguments would show as two lines.
      script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
    }
    ::chmod(opener.c_str(), 0755);
    options.log = true;
    options.configure = [this](Config& c) { c.desktopOpener = utf8Path(opener); };
    // Comes last because the sandbox is set up from the options filled in above.
    SandboxTest::SetUp();
  }

  void setPolicyURL(const std::string& url) {
    // Writes the address straight into the state, past the checks of a policy check, so
    // openUpdatePage() itself has to turn down a foreign page.
    std::lock_guard lock(box.app->update.mu);
    box.app->update.updatePolicy.UpdateURL = url;
  }

  fs::path opener;
};

TEST_F(UpdatePageTest, ThePageReachesTheOpenerAsOneArgument) {
  struct Case {
    const char* name;
    std::string policyURL;
    std::string opened;
  };
  // On the product's domain, so it is accepted, yet a shell would expand the $( ) and backticks
  // and split the text at ; and &. It must arrive byte for byte.
  const std::string odd = "https://pelicove.example/download?a=$(touch%20pwned);b=`id`&c='x'";
  const Case cases[] = {
      {"no policy yet", "", "https://pelicove.example/download"},
      {"the policy's page", "https://www.pelicove.example/download/0.7.0",
       "https://www.pelicove.example/download/0.7.0"},
      {"shell characters in the query", odd, odd},
      {"a page off the product domain", "https://evil.test/download",
       "https://pelicove.example/download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setPolicyURL(c.policyURL);
    // Removes the previous case's result, so the file read below comes from this call. It is read
    // at once, which relies on openUpdatePage() returning after the opener has finished.
    fs::remove(utf8Path(opener) + ".args");
    openUpdatePage(box.app->update);
    EXPECT_EQ(readFile(utf8Path(opener) + ".args"), c.opened + "\n");
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  EXPECT_FALSE(fs::exists(tmp.path() / "pwned"));
}

TEST(UpdatePageOpener, FailuresAreLoggedWithTheShellsNumber) {
  // Separate from the sandbox's own directory, box->tmp, where the log is written; it just
  // provides a path at which no opener exists.
  TempDir tmp;
  SandboxOptions o;
  // The log is the one place where this test sees the failure, so it must be switched on.
  o.log = true;
  o.configure = [&](Config& c) { c.desktopOpener = utf8Path(tmp.path() / "no-such-opener"); };
  auto box = makeSandbox(o);
  openUpdatePage(box->app->update);
  const auto log = readFile(box->tmp.path() / "Logs" / "pelicove.log");
  EXPECT_NE(log.find("update page open failed: ShellExecute=2"), std::string::npos) << log;
}

}  // namespace
}  // namespace pelicove::testing
