// The operation channel's two halves through the test relay: consumer
// registration, a sealed operation from device to connector, its sealed
// events back, cancels, retried submissions, uploads and downloads.

#include "relay/relay_operation_channel.h"

#include <gtest/gtest.h>

#include "relay/tests/relay_channel_fixture.h"
#include "relay/tests/relay_test_support.h"
#include "support/text.h"

namespace varn::relay {
namespace relay_operation_channel_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::Task;
using support::Uuid;
using testing::TestRelay;
using Channel = RelayOperationChannel;
using Claim = Channel::Claim;
using Event = Channel::Event;

const Bytes sessionKey(32, 0x11);
const std::string connector = "conn-7";
const std::string device = "dev-2";
const std::string fingerprint = "device fingerprint";
// A resume proof has to be 64 characters in lower case; the configuration test below tries 63
// characters and upper case.
const std::string proof(64, 'a');

struct OperationChannelTest : testing::RelayChannelTest {
  // The constructor checks its arguments and throws, so a bad purpose and proof pair fails here,
  // before a call is made.
  Channel channel(Channel::Purpose purpose = Channel::Purpose::operation,
                  std::optional<std::string> resume = std::nullopt) {
    return Channel(sessions, relay.origin(), connector, purpose, resume);
  }
  // Sealing and opening sides both build their cipher here. The operation is part of it, so each
  // operation needs its own.
  Channel::Cipher cipher(const Uuid& operation) {
    return Channel::Cipher(sessionKey, connector, device, fingerprint, operation);
  }

  // Runs one call on a fresh channel and returns its value. T has to be spelled out by the caller,
  // because it cannot be deduced from a lambda through std::function.
  template <class T>
  T run(std::function<Task<T>(Channel)> call, Channel::Purpose purpose = Channel::Purpose::operation,
        std::optional<std::string> resume = std::nullopt) {
    auto made = std::make_shared<Channel>(channel(purpose, resume));
    // A lambda coroutine reads its captures from the closure, not from its own frame, so the
    // closure must stay alive until the task ends. It holds the channel and the call, which keeps
    // both valid across suspensions.
    return await<T>([made, call]() -> Task<T> { co_return co_await call(*made); });
  }

  // The counterpart of run() for calls meant to fail: the exception is handed back as a pointer
  // for relayError() or urlCode() to read, not rethrown into the test.
  template <class T>
  std::exception_ptr failing(std::function<Task<T>(Channel)> call, bool withTime = false,
                             Channel::Purpose purpose = Channel::Purpose::operation,
                             std::optional<std::string> resume = std::nullopt) {
    auto made = std::make_shared<Channel>(channel(purpose, resume));
    auto running = start<T>([made, call]() -> Task<T> { co_return co_await call(*made); });
    // Set withTime for a call that waits on the clock between attempts, like a submission that
    // keeps being retried. Calls that fail without waiting leave it off.
    if (withTime) {
      runWithTime([&] { return running->ended(); }, 250ms);
    } else {
      runUntil([&] { return running->ended(); });
    }
    return errorOf(running);
  }

  std::optional<Claim> claimAs(const Uuid& consumer) {
    return run<std::optional<Claim>>(
        [consumer](Channel c) -> Task<std::optional<Claim>> { co_return co_await c.claim(consumer, "kiv-token"); });
  }
};

// The steps feed each other: preparing yields the activation, claiming yields the lease that
// publishing must show, and the published events are what the device reads back.
TEST_F(OperationChannelTest, AnOperationReachesTheConnectorAndItsEventsComeBack) {
  const Uuid consumer = Uuid::random();
  const auto activation = run<Channel::ConsumerActivation>([consumer](Channel c) -> Task<Channel::ConsumerActivation> {
    co_return co_await c.prepareConsumer(consumer, "kiv-token", false);
  });
  // No consumer was registered before, so there is no previous one to name.
  EXPECT_EQ(activation, (Channel::ConsumerActivation{consumer, std::nullopt}));
  // The first flag asks for an independent consumer and the result tells whether the relay granted
  // the split.
  const bool split = run<bool>([activation](Channel c) -> Task<bool> {
    co_return co_await c.activateConsumer(activation, "kiv-token", true, false);
  });
  EXPECT_TRUE(split);
  EXPECT_EQ(relay.consumer("/operation/v1/conn-7"), consumer);

  const Uuid operation = Uuid::random();
  // The caller seals and submit() passes the bytes on, so the channel is never given the session
  // key.
  const Bytes sealed = cipher(operation).sealRequest(support::asBytes(R"({"kind":"interrupt"})"));
  // The two flags are interactive and control, which come back in the claim below. Capturing by
  // reference works because run() returns only after the call has finished.
  run<void>([&](Channel c) -> Task<void> {
    co_await c.submit(sealed, operation, device, fingerprint, "device-token", true, true);
  });
  const auto claim = claimAs(consumer);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->id, operation);
  EXPECT_EQ(claim->device, device);
  EXPECT_EQ(claim->fingerprint, fingerprint);
  // Nothing has been published yet, which the claim shows as an empty value rather than as a
  // sequence number.
  EXPECT_EQ(claim->after, std::nullopt);
  EXPECT_FALSE(claim->cancelling);
  EXPECT_TRUE(claim->interactive);
  EXPECT_TRUE(claim->control);
  EXPECT_EQ(claim->uploadParts, std::nullopt);
  EXPECT_EQ(support::toString(cipher(operation).openRequest(claim->ciphertext)), R"({"kind":"interrupt"})");

  std::vector<Event> events;
  // Sequences start at 0 and only the last event is terminal. Both values go into the seal, so
  // openEvent() must be given the same pair that sealEvent() got.
  for (std::uint32_t sequence = 0; sequence < 3; ++sequence) {
    const bool terminal = sequence == 2;
    events.push_back(
        Event{sequence, terminal,
              cipher(operation).sealEvent(support::asBytes("step " + std::to_string(sequence)), sequence, terminal)});
  }
  // All three events go out in one call. The claim supplies the operation and the lease that ties
  // the publication to this consumer.
  run<void>([&](Channel c) -> Task<void> { co_await c.publish(events, *claim, "kiv-token"); });
  const auto received = run<std::vector<Event>>([&](Channel c) -> Task<std::vector<Event>> {
    co_return co_await c.events(operation, device, std::nullopt, "device-token");
  });
  ASSERT_EQ(received.size(), 3u);
  for (const auto& event : received) {
    EXPECT_EQ(support::toString(cipher(operation).openEvent(event.ciphertext, event.sequence, event.terminal)),
              "step " + std::to_string(event.sequence));
  }
  EXPECT_TRUE(received.back().terminal);
  // The position is exclusive: 2 is the last sequence already seen, so the answer is an empty list
  // and not that event again.
  const auto none = run<std::vector<Event>>([&](Channel c) -> Task<std::vector<Event>> {
    co_return co_await c.events(operation, device, 2, "device-token");
  });
  EXPECT_TRUE(none.empty());
  // Cancelling is accepted after the terminal event, and the unknown operation that follows counts
  // as cancelled too; an error from either would fail the test through run().
  run<void>([&](Channel c) -> Task<void> { co_await c.cancel(operation, device, "device-token"); });
  run<void>([&](Channel c) -> Task<void> { co_await c.cancel(Uuid::random(), device, "device-token"); });  // 404

  // What went over the wire.
  const auto submits = relay.requestsTo("/operation/v1/conn-7/device/dev-2/");
  ASSERT_FALSE(submits.empty());
  // Ids travel in lower case in paths and headers, whatever case text() gives. The submission is
  // the first request under this prefix, ahead of the cancels.
  EXPECT_EQ(submits[0].path, "/operation/v1/conn-7/device/dev-2/" + support::toLowercase(operation.text()));
  EXPECT_EQ(submits[0].headers.find("X-Varn-Device-Key"), fingerprint);
  EXPECT_EQ(submits[0].headers.find("X-Varn-Operation-Class"), "interactive");
  EXPECT_EQ(submits[0].headers.find("X-Varn-Operation-Urgency"), "control");
  const auto reads = relay.requestsTo("/operation/v1/conn-7/events/device/");
  ASSERT_EQ(reads.size(), 2u);
  // Reading from the start is sent as -1, one before the first sequence.
  EXPECT_TRUE(reads[0].target.ends_with("?after=-1"));
  EXPECT_EQ(reads[0].headers.find("Content-Type"), "application/octet-stream");
  const auto publish = relay.requestsTo("/operation/v1/conn-7/events/" + support::toLowercase(operation.text()));
  // One request carried the whole batch, and its path ends in the sequence of the first event, 0.
  ASSERT_EQ(publish.size(), 1u);
  EXPECT_TRUE(publish[0].path.ends_with("/0"));
  EXPECT_EQ(publish[0].headers.find("X-Varn-Lease"), support::toLowercase(claim->lease.text()));
}

// Three rounds: a 503 that goes away, a 400 that must not be retried, and a 503 that lasts until
// the deadline.
TEST_F(OperationChannelTest, SubmissionsRetryTransientAnswersWithinTheirDeadline) {
  int answered = 0;
  relay.script([&](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    // Returning nullopt leaves the request to the relay's own handling. The first two submissions
    // get a 503 and the third goes through, which makes the 3 requests counted below.
    if (request.method != "POST" || answered >= 2) return std::nullopt;
    ++answered;
    return TestRelay::ScriptedReply{503};
  });
  const Uuid operation = Uuid::random();
  const Bytes sealed(100, 1);
  auto submitter = std::make_shared<Channel>(channel());
  // The closure keeps its own share of the channel, since the submission suspends between
  // attempts.
  auto submitted = start<void>([&, submitter]() -> Task<void> {
    co_await submitter->submit(sealed, operation, device, fingerprint, "t", false, false);
  });
  runWithTime([&] { return submitted->ended(); }, 50ms);
  EXPECT_TRUE(submitted->result) << "failed";
  EXPECT_EQ(relay.requestsTo("/operation/v1/conn-7/device/").size(), 3u);

  // Both are cleared so that the old script cannot answer the next round and the request counts
  // start from zero.
  relay.clearScripts();
  relay.clearRequests();
  relay.script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.method != "POST") return std::nullopt;
    return TestRelay::ScriptedReply{400};
  });
  // Time is not advanced here: a 400 is final and has to surface at once, after a single request
  // and with its status kept.
  EXPECT_EQ(relayError(failing<void>([&](Channel c) -> Task<void> {
              co_await c.submit(sealed, operation, device, fingerprint, "t", false, false);
            })),
            RelayError::status(400));
  EXPECT_EQ(relay.requestsTo("/operation/").size(), 1u);

  relay.clearScripts();
  relay.clearRequests();
  relay.script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.method != "POST") return std::nullopt;
    return TestRelay::ScriptedReply{503};
  });
  const auto started = clock->monotonicNow();
  const auto error = failing<void>(
      [&](Channel c) -> Task<void> { co_await c.submit(sealed, operation, device, fingerprint, "t", false, false); },
      true);
  // When the deadline passes, the caller sees a URL error code and not the last 503.
  EXPECT_EQ(urlCode(error), -1001);
  // The submission has to use its full 20 seconds and may overrun by less than 3.
  EXPECT_GE(clock->monotonicNow() - started, 20s);
  EXPECT_LT(clock->monotonicNow() - started, 23s);
  const auto attempts = relay.requestsTo("/operation/").size();
  // With exact waits the attempts fall at 0, 0.25, 0.75 and 1.75 s, then nine more from 3.75 to
  // 19.75 s, 13 in all. The range leaves room for the steps in which the test moves time.
  EXPECT_GE(attempts, 10u);  // 250, 500, 1,000, then every 2,000 ms
  EXPECT_LE(attempts, 14u);
}

// Each case alters at most one header of a claim that is otherwise valid, so a refusal points at
// that header.
TEST_F(OperationChannelTest, ClaimsAreCheckedHeaderByHeader) {
  // Changes are applied before removals, and a changed name that is not in the base set is added
  // to it.
  struct Case {
    std::vector<std::pair<std::string, std::string>> changed;
    std::vector<std::string> removed;
    bool valid;
  };
  // After 128 and upload counts of 0 and 129 lie outside the accepted ranges, and the cancelling
  // flag is not spelled "true". The device name may not hold a slash. The key and the cancelling
  // flag are required.
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{{"X-Varn-After", "128"}}, {}, false},
      {{{"X-Varn-Cancelling", "true"}}, {}, false},
      {{{"X-Varn-Upload-Count", "0"}}, {}, false},
      {{{"X-Varn-Upload-Count", "129"}}, {}, false},
      {{{"X-Varn-Device", "a/b"}}, {}, false},
      {{{"X-Varn-Lease", "not-a-uuid"}}, {}, false},
      {{}, {"X-Varn-Device-Key"}, false},
      {{}, {"X-Varn-Cancelling"}, false},
      {{{"X-Varn-Operation-Class", "Interactive"}}, {}, true},
  };
  for (const auto& c : cases) {
    relay.clearScripts();
    // The case is copied into the script because the relay holds on to it beyond this pass of the
    // loop.
    relay.script([c](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (!request.path.ends_with("/claim")) return std::nullopt;
      // The valid base has no class, urgency or upload count, so those headers are optional.
      std::map<std::string, std::string> headers{{"X-Varn-Operation", Uuid::random().text()},
                                                 {"X-Varn-Lease", Uuid::random().text()},
                                                 {"X-Varn-Device", "d"},
                                                 {"X-Varn-Device-Key", "k"},
                                                 {"X-Varn-After", "-1"},
                                                 {"X-Varn-Cancelling", "0"}};
      for (const auto& [name, value] : c.changed) headers[name] = value;
      for (const auto& name : c.removed) headers.erase(name);
      return TestRelay::ScriptedReply{200, {headers.begin(), headers.end()}, Bytes(10, 2)};
    });
    auto claimer = std::make_shared<Channel>(channel());
    auto answer = start<std::optional<Claim>>(
        [claimer]() -> Task<std::optional<Claim>> { co_return co_await claimer->claim(Uuid::random(), "t"); });
    runUntil([&] { return answer->ended(); });
    if (c.valid) {
      // Two layers are checked: the task has to succeed, and the claim it returned has to be
      // there.
      ASSERT_TRUE(answer->result && *answer->result);
      // This covers both accepted cases. A missing class and "Interactive" with a capital both
      // give a plain operation; the spelling has to match exactly, but a mismatch is no error.
      EXPECT_FALSE((*answer->result)->interactive);
      // The header's -1 is turned into an empty value.
      EXPECT_EQ((*answer->result)->after, std::nullopt);
    } else {
      // The relay answered 200, so the error comes from the channel's own check of the headers.
      EXPECT_EQ(relayError(errorOf(answer)), RelayError(RelayTransportError::invalidResponse));
    }
  }
}

TEST_F(OperationChannelTest, ConsumersAndTargetsCarryTheirHeaders) {
  const Uuid previous = Uuid::random();
  relay.script([previous](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    // Only the read of the current consumer is scripted. The PUT that follows reaches the relay as
    // usual.
    if (request.method != "GET" || !request.path.ends_with("/consumer")) return std::nullopt;
    return TestRelay::ScriptedReply{204, {{"X-Varn-Consumer", previous.text()}}};
  });
  const Uuid consumer = Uuid::random();
  const auto activation = run<Channel::ConsumerActivation>([consumer](Channel c) -> Task<Channel::ConsumerActivation> {
    co_return co_await c.prepareConsumer(consumer, "t", false);
  });
  // Preparing looks up who is registered now; activating then sends that id back beside the new
  // one, as the headers below show.
  EXPECT_EQ(activation.previous, previous);
  EXPECT_FALSE(run<bool>([activation](Channel c) -> Task<bool> {
    co_return co_await c.activateConsumer(activation, "t", false, false);  // not independent: false regardless
  }));
  // The GET and the PUT share a path, and back() picks the later one, the PUT.
  auto put = relay.requestsTo("/operation/v1/conn-7/consumer").back();
  EXPECT_EQ(put.headers.find("X-Varn-Previous-Consumer"), support::toLowercase(previous.text()));
  EXPECT_EQ(put.headers.find("X-Varn-Consumer"), support::toLowercase(consumer.text()));
  EXPECT_EQ(put.headers.find("X-Varn-Home-Read"), "1");
  EXPECT_FALSE(put.headers.contains("X-Varn-Split-Read-Consumer"));

  // An independent activation asks for the split; the relay may refuse it.
  relay.refuseSplit(true);
  EXPECT_FALSE(run<bool>([consumer](Channel c) -> Task<bool> {
    const Channel::ConsumerActivation fresh{consumer, std::nullopt};
    co_return co_await c.activateConsumer(fresh, "t", true, false);
  }));
  put = relay.requestsTo("/operation/v1/conn-7/consumer").back();
  // Having no previous consumer is stated with a dash, not by leaving the header out.
  EXPECT_EQ(put.headers.find("X-Varn-Previous-Consumer"), "-");
  EXPECT_EQ(put.headers.find("X-Varn-Split-Read-Consumer"), "1");
  EXPECT_EQ(put.headers.find("X-Varn-Consumer-Target"), "consumer");
  // ... but a pairing channel never does.
  run<bool>(
      [consumer](Channel c) -> Task<bool> {
        const Channel::ConsumerActivation fresh{consumer, std::nullopt};
        co_return co_await c.activateConsumer(fresh, "t", true, false);
      },
      Channel::Purpose::pairing);
  // The arguments were the same as before, so it is the purpose that suppresses the header. The
  // purpose also changes the path prefix.
  EXPECT_FALSE(
      relay.requestsTo("/pairing/v2/conn-7/handshake/consumer").back().headers.contains("X-Varn-Split-Read-Consumer"));

  // A target gets its consumer under a path of its own, ending in the target's name; a read target
  // takes the name of its lane.
  run<void>([consumer](Channel c) -> Task<void> {
    co_await c.activateTarget(Channel::ConsumerTarget::homeTimeline(), consumer, "t", true);
  });
  run<void>([consumer](Channel c) -> Task<void> {
    co_await c.activateTarget(Channel::ConsumerTarget::read(RelayReadLane::projects), consumer, "t", false);
  });
  EXPECT_EQ(relay.targets("/operation/v1/conn-7"), (std::set<std::string>{"home-timeline", "projects"}));
  EXPECT_EQ(relay.requestsTo("/operation/v1/conn-7/read-consumer/home-timeline").size(), 1u);

  // Answers the channel refuses.
  for (const auto& [status, header, expected] : std::vector<std::tuple<int, std::string, RelayError>>{
           {200, "", RelayError::status(200)}, {204, "nope", RelayError(RelayTransportError::invalidResponse)}}) {
    relay.clearScripts();
    // The loop's names are copied into the script, which stays with the relay after this pass.
    relay.script([status = status, header = header](
                     const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      if (request.method != "GET") return std::nullopt;
      TestRelay::ScriptedReply reply{status};
      if (!header.empty()) reply.headers = {{"X-Varn-Consumer", header}};
      return reply;
    });
    EXPECT_EQ(relayError(failing<Channel::ConsumerActivation>([](Channel c) -> Task<Channel::ConsumerActivation> {
                co_return co_await c.prepareConsumer(Uuid::random(), "t", true);
              })),
              expected);
  }
}

TEST_F(OperationChannelTest, ALargeRequestTravelsAsSealedPartsAndAManifest) {
  const Uuid operation = Uuid::random();
  // One byte more than 256 KiB, enough to need a second part.
  Bytes payload(262'145);
  // Bytes that vary with their position make shifted or missing data show up when the download is
  // compared.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const auto parts = run<std::int64_t>([&](Channel c) -> Task<std::int64_t> {
    const auto sealer = cipher(operation);
    co_return co_await c.upload(payload, sealer, operation, device, fingerprint, "device-token");
  });
  // The result counts the parts without the manifest, so 2 parts mean the 3 requests seen below.
  EXPECT_EQ(parts, 2);
  const auto uploads = relay.requestsTo("/operation/v1/conn-7/device/dev-2/");
  ASSERT_EQ(uploads.size(), 3u);
  // With this order the parts are uploaded before the request that refers to them. The manifest
  // carries the count as well.
  EXPECT_EQ(uploads.back().method, "POST");  // the manifest comes last
  for (const auto& request : uploads) EXPECT_EQ(request.headers.find("X-Varn-Upload-Count"), "2");

  const auto claim = claimAs(Uuid::random());
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->uploadParts, 2);
  // The claim holds the sealed manifest, and download() uses it with the operation's cipher to
  // fetch the parts and join them again.
  const Bytes downloaded = run<Bytes>([&](Channel c) -> Task<Bytes> {
    const auto opener = cipher(operation);
    co_return co_await c.download(*claim, opener, "kiv-token");
  });
  EXPECT_EQ(downloaded, payload);

  // A claim whose count disagrees with its manifest fails before any part.
  Claim wrong = *claim;
  // The manifest inside the claim still says 2, and the two counts have to agree.
  wrong.uploadParts = 3;
  relay.clearRequests();
  EXPECT_EQ(relayError(failing<Bytes>([&](Channel c) -> Task<Bytes> {
              const auto opener = cipher(operation);
              co_return co_await c.download(wrong, opener, "t");
            })),
            RelayError(RelayTransportError::invalidResponse));
  // Empty because the mismatch is found from the claim alone, before the relay is asked for
  // anything.
  EXPECT_TRUE(relay.requests().empty());

  // A part the relay refuses for good fails the upload at once.
  relay.script([](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    // One part is turned away and the rest are left to the relay. For an upload a 404 is an error,
    // while cancel() above takes it as done.
    if (request.method != "PUT" || !request.path.ends_with("/parts/1")) return std::nullopt;
    return TestRelay::ScriptedReply{404};
  });
  EXPECT_EQ(relayError(failing<std::int64_t>([&](Channel c) -> Task<std::int64_t> {
              const auto sealer = cipher(operation);
              co_return co_await c.upload(payload, sealer, Uuid::random(), device, fingerprint, "t");
            })),
            RelayError::status(404));
  // An upload needs at least one byte, and the error is the one for bad arguments rather than an
  // answer from the relay.
  EXPECT_EQ(relayError(failing<std::int64_t>([&](Channel c) -> Task<std::int64_t> {
              const auto sealer = cipher(operation);
              const Bytes empty;
              co_return co_await c.upload(empty, sealer, Uuid::random(), device, fingerprint, "t");
            })),
            RelayError(RelayTransportError::invalidConfiguration));
}

TEST_F(OperationChannelTest, ChannelsValidateTheirConfigurationBeforeSending) {
  const RelayError invalid(RelayTransportError::invalidConfiguration);
  using testing::failureOf;
  // A well-formed proof is still refused here, because an operation channel takes none.
  EXPECT_EQ(failureOf([&] { channel(Channel::Purpose::operation, proof); }), invalid);
  // Right length but upper case, then right case but one character short: both rules have to hold.
  EXPECT_EQ(failureOf([&] { channel(Channel::Purpose::pairing, std::string(64, 'A')); }), invalid);
  EXPECT_EQ(failureOf([&] { channel(Channel::Purpose::pairing, std::string(63, 'a')); }), invalid);
  // The origin may end in a bare slash, as the next check shows, but may not bring a path.
  EXPECT_EQ(failureOf([&] { Channel(sessions, "https://relay.example/path", connector, Channel::Purpose::operation); }),
            invalid);
  // The scheme is read without regard to case and wss becomes https; the trailing slash is dropped
  // so that the path does not start with two.
  EXPECT_EQ(Channel(sessions, "WSS://relay.example/", connector, Channel::Purpose::pairing, proof).endpoint(),
            "https://relay.example/pairing/v2/conn-7/handshake");

  const Bytes body(10, 1);
  for (const auto& call : std::vector<std::function<Task<void>(Channel)>>{
           [&](Channel c) -> Task<void> {
             const Bytes empty;
             co_await c.submit(empty, Uuid::random(), device, "f", "t", false, false);
           },
           [&](Channel c) -> Task<void> {
             // One byte over 32 KiB, the most a single submission may carry; larger requests go
             // through upload().
             const Bytes tooLarge(32'769, 1);
             co_await c.submit(tooLarge, Uuid::random(), device, "f", "t", false, false);
           },
           [&](Channel c) -> Task<void> { co_await c.submit(body, Uuid::random(), device, "f", "t", false, true); },
           [&](Channel c) -> Task<void> { co_await c.submit(body, Uuid::random(), "a b", "f", "t", false, false); },
       }) {
    // The channel is built without complaint; the error comes out of the submission itself.
    EXPECT_EQ(relayError(failing<void>(call)), invalid);
  }
  // A device request on a pairing channel needs the resume proof.
  EXPECT_EQ(relayError(failing<void>([&](Channel c) -> Task<void> { co_await c.cancel(Uuid::random(), device, "t"); },
                                     false, Channel::Purpose::pairing)),
            invalid);
  // This covers the refused constructions and calls so far: nothing was sent for them.
  EXPECT_TRUE(relay.requests().empty());
  // The same cancel goes through once the channel has its proof, so the missing proof was the
  // reason for the refusal. The proof travels unchanged in its header.
  run<void>([&](Channel c) -> Task<void> { co_await c.cancel(Uuid::random(), device, "t"); }, Channel::Purpose::pairing,
            proof);
  EXPECT_EQ(relay.requests().back().headers.find("X-Varn-Pairing-Resume"), proof);
}

}  // namespace relay_operation_channel_test
}  // namespace varn::relay
