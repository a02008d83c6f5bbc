#include "app/windows/pairing_panel_model.h"

#include <gtest/gtest.h>

#include <zbar.h>

#include "app/windows/tests/fake_companion_model.h"
#include "ui/theme/l10n.h"

namespace pairing_panel_model_test {

using namespace varn;
using namespace varn::app;
using namespace std::chrono_literals;
using fakes::Environment;

// Wall time of the manual clock's start, in seconds since 1970.
constexpr std::int64_t kStart = 978307200;

PairPayloadWire code(std::string payload, std::int64_t expiresIn) { return {std::move(payload), kStart + expiresIn}; }

TEST(PairingPanel, CountdownText) {
  ui::TolmL10n::setLanguageOverride("en");
  EXPECT_EQ(countdownText(125.7), (CountdownText{"Valid for 2:05", false}));
  EXPECT_EQ(countdownText(0.4), (CountdownText{"Valid for 0:00", false}));
  EXPECT_TRUE(countdownText(0).expired);
  EXPECT_TRUE(countdownText(-3).expired);
  EXPECT_TRUE(countdownText(std::numeric_limits<double>::quiet_NaN()).expired);
  EXPECT_EQ(countdownText(-3).text, "Code expired");
}

TEST(PairingPanel, ShowsAnInvitationAndRenewsItOneSecondAfterItExpires) {
  ui::TolmL10n::setLanguageOverride("en");  // whatever language a test before it chose
  Environment env;
  env.model.listener.scripted = {code("varn://pair?one", 30), code("varn://pair?two", 90)};
  PairingPanelModel panel(env.context(), true);
  EXPECT_FALSE(panel.hasCode());
  panel.appear();
  env.run();
  EXPECT_TRUE(panel.isLoading());
  EXPECT_FALSE(panel.showsScanHint());  // nothing to scan yet
  EXPECT_EQ(env.model.listener.prepared, 1);
  env.advance(100ms);  // the invitation arrives
  ASSERT_TRUE(panel.hasCode());
  EXPECT_EQ(panel.pairingCode()->payload, "varn://pair?one");
  EXPECT_FALSE(panel.isLoading());
  EXPECT_TRUE(panel.showsScanHint());
  EXPECT_EQ(panel.countdown().toStdString(), "Valid for 0:29");  // 29.9 s left
  env.advance(29900ms);  // at the expiry: the expired text, no request yet
  EXPECT_TRUE(panel.expired());
  EXPECT_EQ(env.model.listener.requests, 1);
  env.advance(999ms);
  EXPECT_EQ(env.model.listener.requests, 1);
  env.advance(1ms);  // one second after the expiry
  EXPECT_EQ(env.model.listener.requests, 2);
  EXPECT_TRUE(panel.isLoading());
  EXPECT_EQ(panel.pairingCode()->payload, "varn://pair?one");  // the old code stays meanwhile
  env.advance(100ms);
  EXPECT_EQ(panel.pairingCode()->payload, "varn://pair?two");
}

TEST(PairingPanel, AnExpiryAlreadyPastIsRenewedAtOnce) {
  Environment env;
  env.model.listener.scripted = {code("old", -5), code("new", 60)};
  PairingPanelModel panel(env.context(), true);
  panel.appear();
  env.advance(100ms);
  EXPECT_EQ(env.model.listener.requests, 2);
  env.advance(100ms);
  EXPECT_EQ(panel.pairingCode()->payload, "new");
}

TEST(PairingPanel, AFailureRemovesTheCodeAndACancellationKeepsIt) {
  Environment env;
  ui::TolmL10n::setLanguageOverride("en");
  env.model.listener.scripted = {code("first", 300), std::monostate{}, code("third", 300)};
  PairingPanelModel panel(env.context(), true);
  panel.appear();
  env.advance(100ms);
  ASSERT_TRUE(panel.hasCode());
  EXPECT_EQ(env.model.listener.askedAgain, 0);  // only ↻ asks the keyring again
  panel.refresh();
  EXPECT_EQ(env.model.listener.askedAgain, 1);
  env.advance(100ms);  // the service refuses
  EXPECT_FALSE(panel.hasCode());
  EXPECT_EQ(panel.errorMessage().toStdString(), "No pairing code right now.");
  EXPECT_FALSE(panel.isLoading());
  EXPECT_FALSE(panel.showsScanHint());
  panel.refresh();
  env.advance(100ms);
  EXPECT_TRUE(panel.hasCode());
  EXPECT_TRUE(panel.errorMessage().isEmpty());
  // The panel goes away while its showing request waits: only isLoading clears.
  env.model.listener.scripted = {code("never", 300)};
  PairingPanelModel second(env.context(), true);
  second.appear();
  env.run();
  EXPECT_TRUE(second.isLoading());
  second.disappear();
  env.run();
  EXPECT_FALSE(second.isLoading());
  EXPECT_FALSE(second.hasCode());
  EXPECT_TRUE(second.errorMessage().isEmpty());
}

// A failed request says why, from the listener's last failure, and what to do.
TEST(PairingPanel, AFailureSaysWhyAndWhatToDo) {
  ui::TolmL10n::setLanguageOverride("en");
  const struct {
    std::optional<std::string> code;
    std::string key;
  } cases[] = {
      {std::nullopt, "companion.pairing.no_code"},
      {"network.-1003", "companion.pairing.unavailable.service"},
      {"control.http.503", "companion.pairing.unavailable.service"},
      {"keychain.-25291", "companion.pairing.unavailable.keyring_missing"},
      {"keychain.-25293", "companion.pairing.unavailable.keyring_refused"},
      {"keychain.-25307", "companion.pairing.unavailable.keyring_declined"},
      {"keychain.-25308", "companion.pairing.unavailable.keychain"},
      {"keychain.-26290", "companion.pairing.unavailable.keyring_silent"},
      {"identityNotRegistered", "companion.pairing.unavailable.identity"},
      {"invalidConfigurationData", "companion.pairing.unavailable.identity"},
      {"control.http.401", "companion.pairing.unavailable.identity"},
      {"control.untrustedOrigin", "companion.pairing.unavailable.identity"},
      {"endpointAlreadyListening", "companion.pairing.unavailable.in_use"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairingFailureText(c.code), ui::TolmL10n::string(c.key)) << c.code.value_or("none");
    EXPECT_NE(pairingFailureText(c.code), c.key);  // a text of the catalogue, not its key
  }
  EXPECT_EQ(pairingFailureText("listenerFailed"),
            "Pairing could not start (listenerFailed). Press ↻ (New code) to try again; the companion's log has the details.");

  Environment env;
  env.model.listener.failureCode = "network.-1003";
  PairingPanelModel panel(env.context(), true);
  panel.appear();
  env.advance(100ms);  // nothing scripted: the request fails
  EXPECT_FALSE(panel.hasCode());
  EXPECT_EQ(panel.errorMessage().toStdString(), ui::TolmL10n::string("companion.pairing.unavailable.service"));
}

// While the keyring's own prompt is on screen a request waits for the user,
// as long as they take, and the panel says so (never that the keyring did
// not answer); a keyring that is only slow holds a request for the bound:
// the panel says the keyring has not answered yet, and once the listener's
// start is done asks again by itself.
TEST(PairingPanel, AKeyringPromptWaitsForTheUserAndASlowKeyringIsAskedAgainOnceItAnswers) {
  ui::TolmL10n::setLanguageOverride("en");
  Environment env;
  auto& listener = env.model.listener;
  listener.delay = std::chrono::seconds(90);
  listener.scripted = {code("after the prompt", 300), code("after the slow keyring", 300)};
  listener.startingFlag = true;
  listener.keyring = PairingListener::KeyringWait::prompting;
  PairingPanelModel panel(env.context(), true);
  panel.appear();
  env.advance(600ms);
  EXPECT_TRUE(panel.isLoading());
  EXPECT_EQ(panel.keyringNote().toStdString(), ui::TolmL10n::string("companion.pairing.keyring_prompt_open"));
  env.advance(60s);  // far past the bound: the user has not answered yet
  EXPECT_TRUE(panel.isLoading());
  EXPECT_TRUE(panel.errorMessage().isEmpty());
  listener.keyring = PairingListener::KeyringWait::none;
  listener.startingFlag = false;
  env.advance(30s);  // the user answered; the listener's code comes
  ASSERT_TRUE(panel.hasCode());
  EXPECT_EQ(panel.pairingCode()->payload, "after the prompt");
  EXPECT_TRUE(panel.keyringNote().isEmpty());

  listener.keyring = PairingListener::KeyringWait::asking;
  listener.startingFlag = true;
  panel.refresh();
  env.advance(kKeyringAskBound + 600ms);
  EXPECT_FALSE(panel.isLoading());
  EXPECT_EQ(panel.errorMessage().toStdString(), ui::TolmL10n::string("companion.pairing.keyring_slow"));
  EXPECT_TRUE(panel.keyringNote().isEmpty());
  const int requests = listener.requests;
  env.advance(5s);  // still asked: nothing new
  EXPECT_EQ(listener.requests, requests);
  listener.keyring = PairingListener::KeyringWait::none;
  listener.startingFlag = false;
  listener.delay = 100ms;
  env.advance(1s);  // the keyring answered the listener's start: asked again
  EXPECT_EQ(listener.requests, requests + 1);
  env.advance(200ms);
  ASSERT_TRUE(panel.hasCode());
  EXPECT_EQ(panel.pairingCode()->payload, "after the slow keyring");
}

TEST(PairingPanel, OneRequestAtATimeAndGenerationChangesAskForANewCode) {
  Environment env;
  env.model.listener.scripted = {code("a", 300), code("b", 300), code("c", 300)};
  PairingPanelModel panel(env.context(), true);
  env.model.generation = 4;
  panel.appear();
  env.run();
  panel.refresh();       // dropped: a request is in flight
  env.model.generation = 5;
  env.model.publish();   // dropped too
  env.advance(100ms);
  EXPECT_EQ(env.model.listener.requests, 1);
  env.model.publish();   // the same generation starts nothing
  env.run();
  EXPECT_EQ(env.model.listener.requests, 1);
  env.model.generation = 6;
  env.model.publish();
  env.advance(100ms);
  EXPECT_EQ(env.model.listener.requests, 2);
  EXPECT_EQ(panel.pairingCode()->payload, "b");
}

TEST(PairingPanel, TheSameExpiryKeepsItsTimerAndADifferentOneRestartsIt) {
  Environment env;
  env.model.listener.scripted = {code("a", 10), code("b", 10), code("c", 20), code("d", 100)};
  PairingPanelModel panel(env.context(), true);
  panel.appear();
  env.advance(100ms);  // "a", expiring at +10: its timer fires at +11
  env.advance(4900ms);
  panel.refresh();
  env.advance(100ms);  // "b" with the same expiry: the timer keeps running
  EXPECT_EQ(panel.pairingCode()->payload, "b");
  env.advance(5900ms);  // +11
  EXPECT_EQ(env.model.listener.requests, 3);
  env.advance(100ms);   // "c" expires at +20: a new timer, due at +21
  env.advance(9800ms);  // +20.9
  EXPECT_EQ(env.model.listener.requests, 3);
  env.advance(100ms);
  EXPECT_EQ(env.model.listener.requests, 4);
}

TEST(PairingPanel, WithTheListenerDisabledNothingIsRequested) {
  Environment env;
  env.model.listener.enabledFlag = false;
  PairingPanelModel panel(env.context(), false);
  panel.appear();
  panel.refresh();
  env.model.generation = 9;
  env.model.publish();
  env.advance(1s);
  EXPECT_EQ(env.model.listener.requests, 0);
  EXPECT_FALSE(panel.listenerEnabled());
  EXPECT_FALSE(panel.showsScanInstructions());
}

TEST(PairingPanel, AssemblyNoteLines) {
  EXPECT_EQ(assemblyNoteLines("Happy missing;Paseo not found"),
            (std::vector<std::string>{"Happy missing", "Paseo not found"}));
  EXPECT_EQ(assemblyNoteLines(" one ;  ;\t two\n;"), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(assemblyNoteLines(";;;").empty());
  EXPECT_EQ(assemblyNoteLines("  single  "), (std::vector<std::string>{"single"}));
  EXPECT_EQ(assemblyNoteLines("two\nrows;x"), (std::vector<std::string>{"two\nrows", "x"}));
}

TEST(PairPayloadWire, Decoding) {
  EXPECT_EQ(decodePairPayloadWire(R"({"payload":"varn://p","expiresAt":1700000000,"extra":true})"),
            (PairPayloadWire{"varn://p", 1700000000}));
  EXPECT_EQ(decodePairPayloadWire(R"({"payload":"x","expiresAt":3.0})"), (PairPayloadWire{"x", 3}));
  for (const char* bad : {R"({"payload":"x"})", R"({"payload":"x","expiresAt":"1"})", R"({"expiresAt":1})",
                          R"({"payload":1,"expiresAt":1})", R"({"payload":"x","expiresAt":1.5})",
                          R"({"payload":"x","expiresAt":18446744073709551615})", "[]", "{", ""}) {
    EXPECT_EQ(decodePairPayloadWire(bad), std::nullopt) << bad;
  }
}

// The code drawn for a payload reads back, through zbar, as the payload.
std::optional<std::string> decodeWithZbar(const QImage& image) {
  using namespace zbar;
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  std::vector<unsigned char> pixels;
  pixels.reserve(static_cast<std::size_t>(gray.width() * gray.height()));
  for (int y = 0; y < gray.height(); ++y) {
    const uchar* line = gray.constScanLine(y);
    pixels.insert(pixels.end(), line, line + gray.width());
  }
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* zimage = zbar_image_create();
  zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(zimage, static_cast<unsigned>(gray.width()), static_cast<unsigned>(gray.height()));
  zbar_image_set_data(zimage, pixels.data(), pixels.size(), nullptr);
  std::optional<std::string> text;
  if (zbar_scan_image(scanner, zimage) > 0) {
    const zbar_symbol_t* symbol = zbar_image_first_symbol(zimage);
    text = std::string(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
  }
  zbar_image_destroy(zimage);
  zbar_image_scanner_destroy(scanner);
  return text;
}

TEST(PairingPanel, QrCodeRoundTripsThroughZbar) {
  fakes::guiApp();
  const std::string invitation =
      "varntolm://pair?v=1&endpoint=3f1e0c9b7a6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f&"
      "invite=Qm9vdHN0cmFwLWludml0YXRpb24tdGV4dA&relay=https%3A%2F%2Frelay.example";
  const auto image = qrCodeImage(invitation);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width() % kQrModulePixels, 0);
  EXPECT_EQ(decodeWithZbar(*image), invitation);
  EXPECT_EQ(qrCodeImage(""), std::nullopt);
  EXPECT_EQ(qrCodeImage(std::string(5000, 'x')), std::nullopt);
}

}  // namespace pairing_panel_model_test
