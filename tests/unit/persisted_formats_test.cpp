// Each state file is read and written through one field list: a file in the format the receiver
// writes reads and writes back byte for byte, and a value written and read back is the same.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "autobackup/ledger_json.h"
#include "base/codec.h"
#include "base/json.h"
#include "folders/settings.h"
#include "sessions/session_json.h"
#include "transfer/transfer_state.h"

namespace pelicove {
namespace {

// Seals by a readable prefix, so that a sealed secret has one known text.
class PrefixSealing final : public platform::DataProtection {
 public:
  Result<Bytes> protect(ByteView plain) override {
    Bytes out = toBytes(kPrefix);
    out.insert(out.end(), plain.begin(), plain.end());
    return out;
  }
  // The prefix alone decides, so a blob holding just "sealed:" counts as sealed and opens to empty
  // bytes.
  bool isProtectedBlob(ByteView blob) const override { return asText(blob).starts_with(kPrefix); }
  Result<Bytes> unprotect(ByteView blob) override {
    // Without this check the line below could step past the end of a blob shorter than the 7-byte
    // prefix.
    if (!isProtectedBlob(blob)) return fail("not sealed");
    return Bytes(blob.begin() + kPrefix.size(), blob.end());
  }

 private:
  static constexpr std::string_view kPrefix = "sealed:";
};

PrefixSealing sealing;

// Binds the sealing and drops whatever else the decoder returns, leaving the one-argument form
// that format takes as its reader.
Result<autoLedger> readLedger(std::string_view text) {
  auto l = decodeAutoLedger(text, sealing);
  if (!l) return l.takeError();
  return l->ledger;
}
// Uses the same sealing as readLedger, so what one writes the other can open.
Result<std::string> writeLedger(const autoLedger& l) {
  return encodeAutoLedger(l, sealing);
}

// This and the next two wrappers give the encoders the one signature that format expects of a
// writer.
Result<std::string> writeSettings(const appSettings& s) {
  return encodeAppSettings(s);
}
Result<std::string> writeState(const transferState& t) {
  return encodeTransferState(t);
}
Result<std::string> writeSessions(const std::vector<localSession>& s) {
  return encodeSessionsFile(s);
}

// The two functions hide the value's type, so that cases for four different types fit in one
// array.
struct FormatCase {
  const char* name;
  std::string text;                                              // as the receiver writes it
  std::function<Result<std::string>(std::string_view)> rewrite;  // read, then written again
  std::function<bool()> valueReadsBack;
};

// T has to be named at the call, because it cannot be deduced from a plain function passed as a
// std::function. The two checks complement each other: the fixed text pins field names, order and
// layout, which a round trip of a value would not notice if reader and writer changed together,
// while the value covers contents the text lacks.
template <class T>
FormatCase format(const char* name, std::string text,
                  std::function<Result<T>(std::string_view)> read,
                  std::function<Result<std::string>(const T&)> write, T value) {
  // The lambdas copy read, write and value, since they run after format has returned.
  return {name, std::move(text),
          [read, write](std::string_view t) -> Result<std::string> {
            auto v = read(t);
            if (!v) return v.takeError();
            return write(*v);
          },
          [read, write, value] {
            auto written = write(value);
            // A failed write or read gives false, so neither result is opened without a value.
            if (!written) return false;
            auto back = read(*written);
            return back.ok() && *back == value;
          }};
}

const std::string kSecret = base64Encode(Bytes(32, 7));

// The seal covers the secret's base64 text, not its raw bytes, and the sealed blob is encoded once
// more. The prefix repeats the one in PrefixSealing, so the two must change together.
std::string sealedSecret() {
  return base64Encode(asBytes("sealed:" + kSecret));
}

// Empty strings, zeros and false are written out in this format. UpdatedAt has a half second and a
// +01:00 offset, and both must survive: the same moment rewritten as 08:00:01.5Z would fail the
// comparison.
std::string stateText() {
  return R"({
  "TransferID": "transfer-01",
  "SessionID": "session-0001",
  "Status": "active",
  "Files": [
    {
      "ID": "file-0001",
      "Name": "IMG.JPG",
      "MIME": "",
      "PartPath": "",
      "FinalPath": "",
      "Size": -1,
      "Offset": 0,
      "SHA256": "",
      "Completed": false,
      "Streaming": true,
      "AutoAssetKey": "",
      "AutoComponent": 0,
      "AutoComponentCount": 0
    }
  ],
  "CreatedAt": "2027-01-15T08:00:00Z",
  "UpdatedAt": "2027-01-15T09:00:01.5+01:00",
  "AutoDeviceID": "",
  "AutoLibraryID": ""
})";
}

// device-01 is filled in and device-02 is bare, which shows what is left out: an empty baseline
// and empty assets vanish, while empty names, an empty secret and the zero time stay. The empty
// secret stays empty and is not sealed. The curly apostrophe must come back as UTF-8, not as an
// escape.
std::string ledgerText() {
  return R"({
  "version": 1,
  "libraryId": "lib-0001",
  "devices": {
    "device-01": {
      "deviceId": "device-01",
      "deviceName": "Ana’s iPhone",
      "folderName": "Ana’s iPhone",
      "sharedSecret": ")" +
         sealedSecret() + R"(",
      "baseline": [
        "k1"
      ],
      "assets": {
        "k2": {
          "componentCount": 1,
          "components": {
            "0": {
              "index": 0,
              "name": "IMG_1.HEIC",
              "path": "/p/IMG_1.HEIC",
              "size": 2048,
              "sha256": "ee",
              "updatedAt": "2023-11-14T22:15:00Z"
            }
          },
          "completed": true,
          "updatedAt": "2023-11-14T22:15:00Z"
        }
      },
      "createdAt": "2023-11-14T22:13:20Z",
      "updatedAt": "2023-11-14T22:15:00Z"
    },
    "device-02": {
      "deviceId": "device-02",
      "deviceName": "",
      "folderName": "",
      "sharedSecret": "",
      "createdAt": "0001-01-01T00:00:00Z",
      "updatedAt": "0001-01-01T00:00:00Z"
    }
  }
})";
}

// The second relay lacks "region" and "tlsServerName", and the second session lacks "paired":
// these are left out when empty or false. An empty relay list is still written as [], and a zero
// protocolVersion and zero times are kept.
std::string sessionsText() {
  return R"([
  {
    "id": "session-0001",
    "receiverToken": "rt",
    "receiverRelayTicket": "ticket",
    "relays": [
      {
        "nodeId": "node-1",
        "host": "relay.example",
        "port": 443,
        "region": "eu",
        "tlsServerName": "relay.example"
      },
      {
        "nodeId": "node-2",
        "host": "relay2.example",
        "port": 8443
      }
    ],
    "pairExpiresAt": "2027-01-15T08:05:00Z",
    "resumeExpiresAt": "2027-02-14T08:00:00Z",
    "createdAt": "2027-01-15T08:00:00Z",
    "protocolVersion": 5,
    "paired": true,
    "pairedAt": "2027-01-15T08:01:00Z"
  },
  {
    "id": "session-0002",
    "receiverToken": "",
    "receiverRelayTicket": "",
    "relays": [],
    "pairExpiresAt": "0001-01-01T00:00:00Z",
    "resumeExpiresAt": "0001-01-01T00:00:00Z",
    "createdAt": "0001-01-01T00:00:00Z",
    "protocolVersion": 0,
    "pairedAt": "0001-01-01T00:00:00Z"
  }
])";
}

// Like the other texts it ends without a newline, which is part of the byte-for-byte comparison.
std::string settingsText() {
  return R"({
  "manualSaveDir": "/home/ana/Pictures/Pelicove",
  "automaticSaveDir": "/home/ana/Pictures/Pelicove/Auto"
})";
}

// The members are filled by position, so reordering the fields of transferState changes what these
// values mean. The third part of the second time is not zero, so it too has to survive the round
// trip.
transferState automaticTransfer() {
  transferState t{"transfer-02",
                  "auto:lib:device-01",
                  "paused",
                  {},
                  Time{1'800'000'000, 0, 0},
                  Time{1'800'000'005, 0, -7200},
                  "device-01",
                  "lib"};
  // Two components of one asset, "key-1", listed as 1 and then 0: the order of the files must be
  // kept and not sorted. The first has 3 of 5 bytes, the second is completed at 9 of 9.
  t.Files.push_back({"file-0001", "IMG.HEIC", "image/heic", "/t/file-0001.part", "/s/IMG.HEIC", 5,
                     3, "ab", false, false, "key-1", 1, 2});
  t.Files.push_back({"file-0002", "IMG.MOV", "", "", "", 9, 9, "", true, false, "key-1", 0, 2});
  return t;
}

autoLedger ledgerValue() {
  autoLedger l;
  l.LibraryID = "lib-0002";
  autoDeviceRecord d{{"device-03",
                      "Phone",
                      "Phone",
                      kSecret,
                      {},
                      Time{1'700'000'000, 0, 0},
                      Time{1'700'000'001, 0, 0}},
                     {},
                     {}};
  // An unfinished asset: it expects 2 components and holds just the one with index 1.
  d.Assets["k3"] = {2,
                    {{"1", {1, "b.jpg", "/p/b.jpg", 4, "ff", Time{1'700'000'002, 0, 0}}}},
                    false,
                    Time{1'700'000'002, 0, 0}};
  l.Devices["device-03"] = d;
  // The reverse of device-03: one baseline key, no assets and no secret.
  l.Devices["device-04"] = {{"device-04", "", "", "", {}, {}, {}}, {"k4"}, {}};
  return l;
}

std::vector<localSession> sessionsValue() {
  localSession s;
  s.ID = "session-0003";
  s.ReceiverToken = "token";
  s.Relays = {{"node-3", "relay3.example", 443, "", "tls.example"}};
  s.CreatedAt = Time{1'800'000'000, 0, 0};
  s.ProtocolVersion = 6;
  // A default-built session must also read back equal to itself, so the fields left out of the
  // text have to return to their defaults.
  return {s, localSession{}};
}

TEST(PersistedFormats, ReadAndWrittenBackByteForByte) {
  // Each row pairs a text with an unrelated value, so the two directions are tested on different
  // data. The settings value has an empty second folder, which must come back empty.
  const FormatCase cases[] = {
      format<transferState>("state.json", stateText(), decodeTransferState, writeState,
                            automaticTransfer()),
      format<autoLedger>("ledger.json", ledgerText(), readLedger, writeLedger, ledgerValue()),
      format<std::vector<localSession>>("sessions.json", sessionsText(), decodeSessionsFile,
                                        writeSessions, sessionsValue()),
      format<appSettings>("settings.json", settingsText(), json::decode<appSettings>, writeSettings,
                          appSettings{"/a", ""}),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto again = c.rewrite(c.text);
    // ASSERT ends the test at the first file that cannot be read or written, since *again would
    // have no text to compare.
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, c.text);
    EXPECT_TRUE(c.valueReadsBack());
  }
}

TEST(PersistedFormats, LedgerIsNeverWrittenWithASecretInClear) {
  // A protection whose sealing fails every time.
  class Refusing final : public platform::DataProtection {
   public:
    Result<Bytes> protect(ByteView) override { return fail("protection unavailable"); }
    Result<Bytes> unprotect(ByteView) override { return fail("protection unavailable"); }
    bool isProtectedBlob(ByteView) const override { return false; }
  } refusing;
  // ledgerValue has a secret on device-03, so encoding has to call protect. When that fails the
  // whole write fails, and its error comes through unchanged, instead of a ledger with the secret
  // left readable.
  auto text = encodeAutoLedger(ledgerValue(), refusing);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "protection unavailable");
}

}  // namespace
}  // namespace pelicove
