#include <kestrova/session/AICharacter.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tests/support/TestMeeting.h>
#include <tests/support/TestRoom.h>

#include "Controls.h"

namespace kestrova::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

class ServicesTest : public testing::Test {
protected:
  ScriptedService& service() { return *platform.service; }
  std::vector<int> errors() {
    platform.pump();
    std::vector<int> codes;
    for (const auto& error : test.listener->errors) codes.push_back(error.rawValue());
    test.listener->errors.clear();
    return codes;
  }

  TestPlatform platform;
  TestMeeting test = TestMeeting::joined(platform);
};

TEST_F(ServicesTest, eachControlIsOneRequestAndSaysHowItWent) {
  struct Answer {
    const char* what;
    std::optional<Value> answer;
  };
  const Answer odd[] = {
      {"refused", Dictionary{{"data", {{"status", "error"}, {"errorCode", 7}, {"message", "m"}}}}},
      {"a text", Value("ok")},
      {"empty", Dictionary()},
      {"data of another type", Dictionary{{"data", List{"ok"}}}},
      {"status of another type", Dictionary{{"data", {{"status", 1}}}}},
  };
  for (const auto& control : controls()) {
    SCOPED_TRACE(control.method);
    platform.traces.clear();
    service().forgetRequests();
    service().answer(control.request, {});
    control.call(*test.meeting);
    platform.pump();
    EXPECT_EQ(service().count(control.request), 1);
    EXPECT_EQ(jsonText(service().last(control.request)), control.body);
    EXPECT_TRUE(platform.traces.has(control.span));
    EXPECT_TRUE(platform.traces.has(control.done));
    EXPECT_THAT(errors(), IsEmpty());

    for (const auto& row : odd) {
      SCOPED_TRACE(row.what);
      platform.traces.clear();
      service().respond(control.request, [&](const Dictionary&) { return row.answer; });
      control.call(*test.meeting);
      platform.pump();
      EXPECT_FALSE(platform.traces.has(control.done));
      EXPECT_THAT(platform.traces.texts(), testing::Contains(HasSubstr(control.cause)));
      if (control.failed) {
        EXPECT_TRUE(platform.traces.has(control.failed));
      }
      if (control.error) {
        EXPECT_THAT(errors(), ElementsAre(control.error));
      } else {
        EXPECT_THAT(errors(), IsEmpty());
      }
    }
  }
}

TEST_F(ServicesTest, theGuardRefusesEachOfThemInEachState) {
  TestMeeting early(platform);
  const auto refusedWith = [&](TestMeeting& meeting, int code, const char* before,
                               const char* behind) {
    for (const auto& control : controls()) {
      SCOPED_TRACE(control.method);
      meeting.listener->errors.clear();
      service().forgetRequests();
      control.call(*meeting.meeting);
      platform.pump();
      EXPECT_EQ(service().count(control.request), 0);
      ASSERT_EQ(meeting.listener->errors.size(), 1u);
      EXPECT_EQ(meeting.listener->errors[0].rawValue(), code);
      if (before) {
        EXPECT_EQ(meeting.listener->errors[0].message(),
                  std::string(before) + control.method + behind);
      }
    }
  };
  refusedWith(early, 3035, "You must join the meeting before calling the ", "() method.");
  test.socket().drop();
  platform.pump();
  refusedWith(test, 3065, nullptr, nullptr);
  test.meeting->leave();
  platform.pump();
  refusedWith(test, 3054, "You have already left the meeting, so ", "() is no longer available.");
}

TEST_F(ServicesTest, secretsAreSentAndTracedNowhere) {
  for (const char* request : {"startLivestream", "startRecording", "startTranscription",
                              "mediaRelayRequestSent", "switchToMeeting"})
    service().respond(request, [](const Dictionary& data) {
      return Value(Dictionary{{"data",
                               {{"status", "error"},
                                {"errorCode", 1},
                                {"message", "no: " + jsonText(data).value_or("")}}}});
    });
  auto& meeting = *test.meeting;
  meeting.startLivestream({{"rtmp://user:hidden1@host/live/hidden3?x?k=hidden2", "hidden3?x"}});
  meeting.startRecording({.webhookUrl = "https://user:hidden4@host/hook?key=hidden5"});
  meeting.startTranscription(
      TranscriptionConfig{"me:hidden6@host/hook?key=hidden6&next=https://y"});
  meeting.requestMediaRelay("other", "hidden\"7\\");
  meeting.switchTo("other", "hidden8");
  platform.pump();
  EXPECT_THAT(jsonText(service().last("startLivestream")).value_or(""), HasSubstr("hidden3?x"));
  EXPECT_EQ(test.listener->errors.size(), 5u);
  for (const auto& error : test.listener->errors)
    EXPECT_THAT(error.cause(), Not(HasSubstr("hidden")));
  for (const auto& text : platform.traces.texts()) EXPECT_THAT(text, Not(HasSubstr("hidden")));
  const auto attribute = [&](const char* text, const char* key) {
    return platform.traces.attribute(text, key);
  };
  EXPECT_EQ(attribute("Start RTMP Livestreaming Requested", "outputs"),
            "{ URL: rtmp://host/live/[REDACTED] }, ");
  EXPECT_EQ(attribute("Start Recording Requested", "webhookUrl"), "https://host/hook");
  EXPECT_EQ(attribute("Start Transcription Requested", "config"), R"({"webHookUrl":"host/hook"})");
}

TEST_F(ServicesTest, whatIsNotGivenIsNamedInTheTraces) {
  auto& meeting = *test.meeting;
  meeting.startRecording();
  meeting.startLivestream({});
  meeting.startHLS();
  meeting.startTranscription();
  meeting.requestMediaRelay("other");
  platform.pump();
  const auto attribute = [&](const char* text, const char* key) {
    return platform.traces.attribute(text, key);
  };
  EXPECT_EQ(attribute("Start Recording Requested", "webhookUrl"), "webhookUrl Not Specify");
  EXPECT_EQ(attribute("Start Recording Requested", "awsDirPath"),
            "AWS directory path not specified");
  EXPECT_EQ(attribute("Start Recording Requested", "config"),
            "Recording configuration not specified");
  EXPECT_EQ(attribute("Start Recording Requested", "transcription"),
            "Transcription configuration not specified");
  EXPECT_EQ(attribute("Start RTMP Livestreaming Requested", "outputs"), "Outputs not specified");
  EXPECT_EQ(attribute("Start RTMP Livestreaming Requested", "config"),
            "Livestream config not specified");
  EXPECT_EQ(attribute("Start HLS Requested", "config"), "HLS configuration not specified");
  EXPECT_EQ(attribute("Requesting to send media relay", "kinds"), "Kinds not specified");
  EXPECT_EQ(jsonText(service().last("mediaRelayRequestSent")), R"({"meetingId":"other"})");
}

TEST_F(ServicesTest, aRequestThatADropInterruptsFailsAndMayBeAskedAgain) {
  service().withholdOnce("startRecording");
  test.meeting->startRecording();
  platform.pump();
  test.socket().drop();
  platform.pump();
  ASSERT_FALSE(test.listener->errors.empty());
  EXPECT_EQ(test.listener->errors[0].cause(),
            "the connection was lost before the service answered");
  EXPECT_THAT(errors(), ElementsAre(4011));
  EXPECT_FALSE(service().answerLate("startRecording", ScriptedService::ok()));
  EXPECT_EQ(test.meeting->recordingState(), RecordingState::RECORDING_STOPPED);
}

TEST_F(ServicesTest, statesAreTheServicesLastWordWhateverItsOrder) {
  auto& meeting = *test.meeting;
  const auto state = [&](const char* event, const char* status) {
    test.notify(event, {{"status", status}});
  };
  state("recordingStateChanged", "RECORDING_STARTED");
  state("recordingStateChanged", "RECORDING_STARTED");
  state("recordingStateChanged", "RECORDING_STARTING");
  state("recordingStateChanged", "recording_stopped");
  test.notify("recordingStateChanged", {{"status", 3}});
  EXPECT_EQ(meeting.recordingState(), RecordingState::RECORDING_STARTING);
  EXPECT_EQ(test.listener->count("onRecordingStateChanged"), 3);
  state("transcriptionStateChanged", "TRANSCRIPTION_STOPPING");
  EXPECT_EQ(meeting.transcriptionState(), TranscriptionState::TRANSCRIPTION_STOPPING);
  state("livestreamStateChanged", "LIVESTREAM_STARTED");
  EXPECT_EQ(meeting.liveStreamState(), LiveStreamState::LIVESTREAM_STARTED);
  test.notify("hlsStateChanged", {{"status", "HLS_STARTED"}, {"playbackHlsUrl", "https://p"}});
  state("hlsStateChanged", "HLS_PAUSED");
  EXPECT_EQ(meeting.hlsState(), HLSState::HLS_STARTED);
  EXPECT_EQ(meeting.hlsUrls()->playbackHlsUrl, "https://p");
}

TEST_F(ServicesTest, whatRanInOneMeetingDoesNotRunInTheNext) {
  const auto runAll = [&] {
    test.notify("recordingStateChanged", {{"status", "RECORDING_STARTED"}});
    test.notify("livestreamStateChanged", {{"status", "LIVESTREAM_STARTING"}});
    test.notify("hlsStateChanged", {{"status", "HLS_STARTED"}, {"playbackHlsUrl", "https://p"}});
    test.notify("transcriptionStateChanged", {{"status", "TRANSCRIPTION_STARTED"}});
    test.notify("whiteboardStarted", {{"url", "https://w"}});
    test.listener->take();
  };
  const auto expectAllStopped = [&] {
    for (const char* line :
         {"onRecordingStateChanged RECORDING_STOPPED", "onWhiteboardStopped",
          "onLivestreamStateChanged LIVESTREAM_STOPPED", "onHlsStateChanged HLS_STOPPED",
          "onTranscriptionStateChanged TRANSCRIPTION_STOPPED"})
      EXPECT_EQ(test.listener->count(line), 1) << line;
    EXPECT_EQ(test.meeting->hlsUrls()->playbackHlsUrl, std::nullopt);
  };
  const auto comeBack = [&](const char* sessionId) {
    test.socket().drop();
    test.reachSocket();
    test.notify("entryResponded",
                {{"sessionId", sessionId}, {"id", "me"}, {"decision", "allowed"}});
  };
  runAll();
  comeBack("session");
  EXPECT_EQ(test.meeting->recordingState(), RecordingState::RECORDING_STARTED);
  comeBack("another session");
  expectAllStopped();
  runAll();
  test.notify(
      "entryResponded",
      {{"sessionId", "s"}, {"id", "me"}, {"decision", "allowed"}, {"switchingRoomId", "hall"}});
  expectAllStopped();

  // What is about others, or about elsewhere, is no new session.
  runAll();
  test.notify("entryResponded", {{"sessionId", "x"}, {"id", "eve"}, {"decision", "allowed"}});
  test.notify("entryResponded", {{"sessionId", "y"}, {"id", "me"}, {"decision", "denied"}});
  comeBack("s");
  EXPECT_EQ(test.meeting->recordingState(), RecordingState::RECORDING_STARTED);
  EXPECT_FALSE(test.listener->has("onRecordingStopped"));
}

TEST_F(ServicesTest, whatIsAskedRightBeforeTheEndIsStillSent) {
  const auto aida = test.meeting->createCharacter({.characterId = "aida"});
  test.meeting->stopRecording();
  aida->leave();
  test.meeting->leave();
  test.meeting->startRecording();
  platform.pump();
  EXPECT_EQ(service().count("stopRecording"), 1);
  EXPECT_EQ(service().count("leaveCharacter"), 1);
  EXPECT_EQ(service().count("startRecording"), 0);
  EXPECT_TRUE(test.listener->has("onMeetingLeft manualLeaveCalled"));
}

TEST_F(ServicesTest, whatIsAskedRightBeforeAllIsLetGoOfIsStillSent) {
  test.meeting->stopRecording();
  test.meeting->leave();
  test.meeting.reset();
  platform.pump();
  EXPECT_EQ(service().count("stopRecording"), 1);
}

TEST_F(ServicesTest, whatTheConnectionDoesMeanwhileChangesNothingAboutALeave) {
  test.listener->take();
  test.socket().drop();  // on its way to the main queue
  test.meeting->leave();
  test.meeting->startRecording();
  platform.pump();
  EXPECT_EQ(test.meeting->meetingState(), MeetingState::DISCONNECTED);
  EXPECT_FALSE(test.listener->has("onMeetingStateChanged RECONNECTING"));
  EXPECT_EQ(test.listener->count("onMeetingLeft manualLeaveCalled"), 1);
  EXPECT_EQ(test.listener->errors.back().message(),
            "You have already left the meeting, so startRecording() is no longer available.");
}

TEST_F(ServicesTest, anErrorKeepsItsPlaceAmongTheStates) {
  test.listener->take();
  test.socket().notify("recordingStateChanged", {{"status", "RECORDING_STARTING"}});
  test.socket().notify("error", {{"code", 5001}});
  test.socket().notify("recordingStateChanged", {{"status", "RECORDING_STOPPED"}});
  platform.pump();
  EXPECT_THAT(test.listener->lines(), ElementsAre("onRecordingStateChanged RECORDING_STARTING",
                                                  "onError 5001 RECORDING_FAILED",
                                                  "onRecordingStateChanged RECORDING_STOPPED"));
}

TEST_F(ServicesTest, valuesThatAreNoneAreLeftToTheService) {
  test.meeting->startHLS(HLSConfig{.theme = static_cast<ConfigTheme>(9)});
  test.meeting->switchTo("hall", {}, static_cast<Mode>(17));
  test.meeting->startTranscription(TranscriptionConfig{"https://h", SummaryConfig{true, "\xff"}});
  platform.pump();
  EXPECT_EQ(service().last("startHls").at("config").at("theme"), Value(""));
  EXPECT_EQ(service().last("switchToMeeting").at("mode"), Value(""));
  EXPECT_EQ(service().count("startTranscription"), 0);
  EXPECT_THAT(errors(), ElementsAre(4031)) << "no JSON can hold it";
}

TEST_F(ServicesTest, whatAnotherMeetingAsksIsAnsweredByTheActions) {
  test.notify("mediaRelayRequestReceived",
              {{"peerId", "eve"}, {"meetingId", "other"}, {"displayName", "Eve"}});
  EXPECT_TRUE(test.listener->has("onMediaRelayRequestReceived eve other Eve"));
  ASSERT_EQ(test.listener->relayAnswers.size(), 2u);
  for (const auto& [answer, decision] : {std::pair(0, "accepted"), std::pair(1, "rejected")}) {
    test.listener->relayAnswers[answer]();
    platform.pump();
    EXPECT_EQ(service().last("respondToMediaRelayRequest"),
              (Dictionary{{"peerId", "eve"}, {"meetingId", "other"}, {"decision", decision}}));
  }
  test.notify("mediaRelayRequestResponse",
              {{"decision", "accepted"}, {"decidedBy", "host"}, {"meetingId", "other"}});
  test.notify("mediaRealyStarted", {{"meetingId", "other"}});
  test.notify("mediaRelayStarted", {{"meetingId", "no such event"}});
  test.notify("mediaRelayError", {{"meetingId", "other"}, {"reason", "broken"}});
  test.notify("mediaRelayStopped", {{"meetingId", "other"}});
  EXPECT_TRUE(test.listener->has("onMediaRelayRequestResponse accepted host other"));
  EXPECT_EQ(test.listener->count("onMediaRelayStarted"), 1);
  EXPECT_TRUE(test.listener->has("onMediaRelayError other broken"));
  EXPECT_TRUE(test.listener->has("onMediaRelayStopped other"));
  const auto answers = std::exchange(test.listener->relayAnswers, {});
  test.meeting.reset();
  platform.pump();
  service().forgetRequests();
  for (const auto& answer : answers) answer();
  platform.pump();
  EXPECT_EQ(service().count("respondToMediaRelayRequest"), 0) << "the meeting is gone";
}

TEST(ServicesOfEncryptedMeetingsTest, recordingAndTranscriptionAreLeftOutQuietly) {
  TestPlatform platform;
  const TestRoom room(platform);
  const auto& core = *room.core;
  const auto listener = std::make_shared<RecordingListener>();
  core.context->listeners.add(listener);
  room.client->setJoined(true);
  core.context->setE2eeEnabled(true);
  core.controls->startRecording({});
  core.controls->startTranscription({});
  core.controls->startHLS({}, {});
  platform.pump();
  EXPECT_EQ(platform.service->count("startRecording"), 0);
  EXPECT_EQ(platform.service->count("startTranscription"), 0);
  EXPECT_EQ(platform.service->count("startHls"), 1);
  EXPECT_THAT(listener->errors, IsEmpty());
  EXPECT_TRUE(platform.traces.has("E2EE enabled: Recording not supported."));
  EXPECT_TRUE(platform.traces.has("E2EE enabled: Transcription not supported!"));
}

}  // namespace
}  // namespace kestrova::test
