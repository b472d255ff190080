#include <kestrova/realtime/RealtimeStore.h>
#include <kestrova/tracing/InspectorOutput.h>
#include <kestrova/tracing/Trace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tests/support/TestMeeting.h>

namespace kestrova::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

/// All that comes out of the outputs that may not see secrets: the log, an inspector, the back end.
class MeetingSecretsTest : public testing::Test {
protected:
  struct Inspecting : InspectorListener {
    void onNewEvent(const InspectorEvent& event) override {
      told->push_back(event.name);
      told->push_back(event.message.value_or(""));
      for (const auto& [key, value] : event.attributes) told->push_back(value);
    }
    std::vector<std::string>* told = nullptr;
  };

  MeetingSecretsTest() {
    Kestrova::setLogHandler([this](const LogLine& line) {
      told.emplace_back(line.text);
      for (const auto& [key, value] : line.attributes) told.push_back(value);
    });
    Kestrova::setLogLevel(LogLevel::all);
    listener->told = &told;
    inspector().setListener(listener);
  }
  ~MeetingSecretsTest() override {
    inspector().setListener({});
    Kestrova::setLogLevel(LogLevel::none);
    Kestrova::setLogHandler(nullptr);
  }

  /// One for the program: the tracer keeps what is registered for good.
  static InspectorOutput& inspector() {
    static auto& output = *[] {
      auto made = std::make_shared<InspectorOutput>();
      SdkTracer::shared().registerOutput(made);
      return made.get();
    }();
    return output;
  }

  /// Every request is refused with a text that quotes it.
  void refuseAll(std::initializer_list<const char*> methods) {
    for (const auto* method : methods)
      platform.service->respond(method, [](const Dictionary& data) {
        return Value(Dictionary{{"data",
                                 {{"status", "error"},
                                  {"errorCode", 1},
                                  {"message", "no: " + jsonText(data).value_or("")}}}});
      });
  }

  /// The bodies of what was posted to the log so far.
  std::vector<std::string> posted() {
    platform.pump();
    std::vector<std::string> bodies;
    for (const auto& request : platform.session->requests)
      if (request.url == endpoint) bodies.push_back(request.body);
    return bodies;
  }

  void expectNoSecret() {
    for (const auto& body : posted()) told.push_back(body);
    for (const auto& text : told) {
      EXPECT_THAT(text, Not(HasSubstr("hidden")));
      EXPECT_THAT(text, Not(HasSubstr("secret-token")));
    }
  }

  const std::string endpoint = "https://logs.test/lines?key=hidden-log-key";
  const std::string configuration =
      jsonText(Dictionary{{"data",
                           {{"baseUrl", "signal.test"},
                            {"observability",
                             {{"jwt", "hidden-jwt"},
                              {"logs", {{"enabled", true}, {"endPoint", endpoint}}}}}}}})
          .value();
  std::vector<std::string> told;
  std::shared_ptr<Inspecting> listener = std::make_shared<Inspecting>();
  TestPlatform platform;
};

TEST_F(MeetingSecretsTest, noneComesOutOfAWholeMeeting) {
  platform.session->answer(configuration);
  const Dictionary marked{{"token", "the-hidden-token"},
                          {"deep", {{"password", "a-hidden-password"}}}};
  platform.service->answer("join",
                           {{"peers", List{Dictionary{{"id", "bob"}, {"metaData", marked}}}},
                            {"pubSubUrl", "wss://me:hidden@topics.test/?token=hidden"}});
  auto test = TestMeeting::joined(
      platform, {.micEnabled = true,
                 .webcamEnabled = true,
                 .signalingBaseUrl = "me:hidden-user@signal.test/api?key=hidden-base",
                 .metaData = marked});
  test.addPeer("eve", {{"metaData", marked}});
  test.notify("restartIce", {{"transportId", "send"},
                             {"iceParameters", {{"password", "the-hidden-ice-password"}}}});
  test.notify("hlsPlayableStateChanged",
              {{"isPlayable", true}, {"playbackHlsUrl", "https://hls.test/a?sig=hidden"}});
  refuseAll({"startLivestream", "startRecording", "startTranscription", "mediaRelayRequestSent",
             "switchToMeeting"});
  auto& meeting = *test.meeting;
  meeting.startLivestream({{"rtmp://user:hidden1@host/live?k=hidden2", "hidden-stream-key"}});
  meeting.startRecording({.webhookUrl = "https://user:hidden3@host/hook?key=hidden4"});
  meeting.startTranscription(TranscriptionConfig{"https://me:hidden5@host/hook?key=hidden6"});
  meeting.requestMediaRelay("other", "the-hidden-relay-token");
  meeting.switchTo("other", "the-hidden-switch-token");
  platform.service->refuse("realtimeStoreSet");
  EXPECT_ANY_THROW(platform.run(meeting.realtimeStore()->set("k", "a-hidden-store-value")));
  EXPECT_THAT(posted(), Contains(HasSubstr("Error in setValue(): ")));
  platform.session->fail("connection refused");
  meeting.uploadBase64File("aGlk", "the-hidden-upload-token", "name", [](const auto&) {});
  meeting.fetchBase64File("https://me:hidden7@files.test/1?secret=hidden8", "the-hidden-token",
                          [](const auto&) {});
  test.socket().drop();
  platform.pump();
  test.socket().open();
  platform.advance(std::chrono::seconds(1));
  test.decide("allowed");
  meeting.leave();
  platform.pump();

  for (const auto* text : {"▶ Joining the meeting", "Meeting State: CONNECTED",
                           "▶ Start RTMP Livestreaming Requested", "▶ Fetching Base64 File"})
    EXPECT_THAT(told, Contains(text));
  expectNoSecret();
}

TEST_F(MeetingSecretsTest, noneComesOutOfAJoinThatFails) {
  const std::string unusual = "me:hidden-user@no host/api?key=hidden";
  TestMeeting(platform, {.signalingBaseUrl = unusual}).lookUp();
  EXPECT_THAT(told, Contains("Invalid signaling URL: https://no host/api"));
  platform.session->answer(
      jsonText(Dictionary{{"data", {{"baseUrl", "me:hidden@no host?key=hidden"}}}}).value());
  TestMeeting(platform).lookUp();
  EXPECT_THAT(told, Contains("Invalid socket URL: https://no host"));
  platform.session->answer(R"({"error":"secret-token is bad","code":4002})");
  TestMeeting(platform).lookUp();
  platform.session->answer(configuration);
  platform.service->refuse("requestEntry", 4005, "secret-token is bad");
  TestMeeting::entering(platform);
  platform.service->answer("requestEntry", {});
  auto test = TestMeeting::entering(platform);
  test.socket().raise(
      SocketClientEvent::error,
      {Value{{"message", "no"}, {"data", {{"message", "secret-token is out of date"}}}}});
  platform.pump();
  EXPECT_THAT(told, Contains(HasSubstr("[REDACTED] is out of date")));
  expectNoSecret();
}

TEST_F(MeetingSecretsTest, theKeyOfAnEncryptedMeetingStaysInside) {
  platform.session->answer(configuration);
  const auto keys = std::make_shared<BaseKeyProvider>(true);
  EXPECT_ANY_THROW(keys->setSharedKey("a-hidden-bad-key\xFF"));
  keys->setSharedKey("a-hidden-shared-key");
  Kestrova::setKeyProvider(keys);
  auto test = TestMeeting::joined(platform, {.micEnabled = true});
  test.addPeer("bob");
  test.announce("cam", "bob", "video");
  keys->ratchetSharedKey();
  const auto cryptor = platform.cryptors->of("cam");
  ASSERT_TRUE(cryptor);
  cryptor->reach(RTCFrameCryptorState::decryptionFailed);
  test.meeting->leave();
  platform.pump();
  Kestrova::setBaseKeyProvider(nullptr);
  EXPECT_THAT(told, Contains("Key provider is setup successfully"));
  expectNoSecret();
}

TEST_F(MeetingSecretsTest, theBackEndHearsOfTheStayThatIsGoingOn) {
  platform.session->answer(configuration);
  auto test = TestMeeting::entering(platform);
  traceError("before");
  EXPECT_TRUE(posted().empty()) << "the service has said nothing of a session yet";
  test.decide("denied");
  ASSERT_EQ(posted().size(), 1U);
  EXPECT_THAT(posted()[0], HasSubstr("Join Request Denied"));
  test.decide("allowed");
  traceError("in the room");
  ASSERT_EQ(posted().size(), 2U);
  const auto first = parseDictionary(posted()[1]);
  EXPECT_EQ(text(first, "logText"), "in the room");
  const auto& stay = *dictionary(first, "attributes");
  EXPECT_EQ(text(stay, "roomId"), "room");
  EXPECT_EQ(text(stay, "sessionId"), "session");
  EXPECT_EQ(text(stay, "peerId"), "me");
  EXPECT_EQ(text(stay, "SDK_VERSION"), "3.2.0");
  EXPECT_EQ(text(stay, "modelName"), "x86_64");
  test.notify(
      "entryResponded",
      {{"sessionId", "s"}, {"id", "me"}, {"decision", "allowed"}, {"switchingRoomId", "hall"}});
  traceError("in the hall");
  ASSERT_EQ(posted().size(), 3U);
  EXPECT_THAT(posted()[2], HasSubstr(R"("roomId":"hall")"));
  test.meeting->leave();
  platform.pump();
  const auto sent = posted().size();
  traceError("after");
  EXPECT_EQ(posted().size(), sent);
}

}  // namespace
}  // namespace kestrova::test
