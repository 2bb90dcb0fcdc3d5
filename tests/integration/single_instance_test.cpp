// One receiver per data folder, with the real binary: the systemd user unit and the desktop's
// autostart entry both start one at login, and two on one folder would lose acknowledged ledger
// lines, tear state files and erase each other's sessions.
#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "devkit_harness.h"
#include "receiver_process.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, ASecondReceiverOnTheDataFolderEndsAndTheFirstKeepsReceiving) {
  TempDir tmp;
  devservice::DevServiceOptions o;
  o.stateDir = tmp.path() / "service";
  o.host = "127.0.0.1";
  auto service = devservice::DevService::start(o);
  ASSERT_TRUE(service.ok()) << service.error();
  const std::vector<std::string> env = {"PELICOVE_SERVICE_URL=" + (*service)->baseURL(),
                                        "PELICOVE_CA_FILE=" + (*service)->caFile()};
  ReceiverProcess first(tmp.path() / "receiver", env);
  const auto port = first.start();
  ASSERT_TRUE(port) << "the first receiver did not start";
  ASSERT_TRUE(first.waitOutput("Scan this QR code"));
  phone::PhoneOptions po;
  po.stateDir = tmp.path() / "phone";
  po.caFile = (*service)->caFile();
  po.direct = {{"127.0.0.1", *port}};
  po.route = phone::Route::direct;
  auto phone = phone::Phone::open(po);
  ASSERT_TRUE(phone.ok()) << phone.error();
  auto paired = (*phone)->pair((*service)->state().sessions().front().pairingURI);
  ASSERT_TRUE(paired.ok()) << paired.error();
  const fs::path dataDir = first.dataDir();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(dataDir / "sessions.json"); }));
  const std::string sessions = readFile(dataDir / "sessions.json");

  ReceiverProcess second(tmp.path() / "receiver", env);
  second.captureStandardError();
  EXPECT_FALSE(second.start()) << "a second receiver listens";
  EXPECT_FALSE(second.running());
  EXPECT_EQ(second.exitStatus(), 3);
  EXPECT_TRUE(second.waitOutput("pelicove: Pelicove is already running with the data folder " +
                                utf8Path(dataDir) + " (process " + std::to_string(first.pid()) +
                                "); this start ends\n"));

  // The first heard the request for its window (the terminal has none) and lost nothing.
  ASSERT_TRUE(first.running());
  EXPECT_TRUE(waitUntil([&] {
    return readFile(dataDir / "Logs" / "pelicove.log")
               .find("another start asked for the window; this front end has none") !=
           std::string::npos;
  }));
  EXPECT_EQ(readFile(dataDir / "sessions.json"), sessions);
  const fs::path photo = tmp.path() / "camera" / "IMG_0001.HEIC";
  writeFile(photo, "a photo taken after the second start");
  auto sent = (*phone)->send({photo}, {});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(sent->allOK());
  EXPECT_EQ(readFile(first.saveDir() / "IMG_0001.HEIC"), "a photo taken after the second start");
  first.kill(SIGTERM);
  EXPECT_EQ(first.exitStatus(), 0);
  (*service)->stop();
}

}  // namespace
}  // namespace pelicove::testing
