#include <kestrova/realtime/Base64.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tests/support/TestMeeting.h>

namespace kestrova::test {
namespace {

using testing::ElementsAre;
using testing::Pair;

class FileUploadTest : public testing::Test {
protected:
  /// What the completion got: the text, "nothing", or "uncalled".
  std::string upload(const std::string& data, const std::string& token = "file-token",
                     const std::string& name = "a.txt") {
    test.meeting->uploadBase64File(data, token, name, completion());
    platform.pump();
    return outcome;
  }
  std::string fetch(const std::string& url, const std::string& token = "file-token") {
    test.meeting->fetchBase64File(url, token, completion());
    platform.pump();
    return outcome;
  }
  Meeting::FileCompletion completion() {
    outcome = "uncalled";
    return [this](const std::optional<std::string>& result) {
      EXPECT_EQ(outcome, "uncalled") << "called twice";
      EXPECT_FALSE(MainQueue::shared().isCurrent());
      outcome = result.value_or("nothing");
    };
  }
  const URLRequest& request() { return platform.session->requests.back(); }

  TestPlatform platform;
  TestMeeting test = TestMeeting::joined(platform, {.mode = Mode::SIGNALLING_ONLY});
  std::string outcome;
};

TEST_F(FileUploadTest, aFileGoesUpAndComesBack) {
  platform.session->answer(R"({"url":"https://files.test/1"})", 500);  // whatever its status
  EXPECT_EQ(upload("aGVsbG8="), "https://files.test/1");
  EXPECT_EQ(request().method, "POST");
  EXPECT_EQ(request().url, "https://signal.test/base64-upload?roomId=room");
  EXPECT_THAT(request().headers, ElementsAre(Pair("Content-Type", "application/json"),
                                             Pair("Authorization", "file-token")));
  EXPECT_EQ(parseDictionary(request().body),
            (Dictionary{{"fileName", "a.txt"}, {"base64Data", "aGVsbG8="}}));
  EXPECT_EQ(request().timeout, std::chrono::seconds(60));
  EXPECT_EQ(platform.traces.attribute("Uploading Base64 File", "fileName"), "a.txt");

  platform.session->answer("hello", 404);
  EXPECT_EQ(fetch("https://files.test/1"), "aGVsbG8=");
  EXPECT_EQ(request().method, "GET");
  EXPECT_THAT(request().headers, ElementsAre(Pair("Authorization", "file-token")));

  EXPECT_EQ(fetch("https://me:too@files.test/1?secret=5#six"), "aGVsbG8=");
  EXPECT_EQ(request().url, "https://me:too@files.test/1?secret=5#six");
  EXPECT_EQ(platform.traces.attribute("Fetching Base64 File", "fileURL"), "https://files.test/1");

  test.notify("entryResponded", {{"sessionId", "session"},
                                 {"id", "me"},
                                 {"decision", "allowed"},
                                 {"switchingRoomId", "elsewhere"}});
  upload("aGVsbG8=");
  EXPECT_EQ(request().url, "https://signal.test/base64-upload?roomId=elsewhere");
}

TEST_F(FileUploadTest, whatMakesNoSenseIsNotSent) {
  const auto before = platform.session->requests.size();
  EXPECT_EQ(upload(""), "nothing");
  EXPECT_EQ(upload("eA==", ""), "nothing");
  EXPECT_EQ(upload("eA==", "t", ""), "nothing");
  EXPECT_EQ(platform.traces.attribute("Uploading Base64 File", "fileName"),
            "Filename not provided");
  EXPECT_EQ(platform.traces.count("Please provide base64Data, token and fileName!"), 3);
  EXPECT_EQ(upload("\xFF"), "nothing");
  EXPECT_TRUE(platform.traces.has("Error while building request body!"));
  EXPECT_EQ(fetch("https://files.test/1", ""), "nothing");
  EXPECT_EQ(fetch(""), "nothing");
  EXPECT_EQ(platform.traces.attribute("Fetching Base64 File", "fileURL"), "FileURL not provided");
  EXPECT_EQ(fetch("no url at all"), "nothing");
  EXPECT_EQ(platform.traces.count("Please provide a valid URL and token"), 3);
  EXPECT_EQ(platform.session->requests.size(), before);
}

TEST_F(FileUploadTest, aMeetingIdThatNoUrlCanHoldIsAnInvalidUrl) {
  platform.session->answer(R"({"data":{"baseUrl":"signal.test","socketPath":"/abc"}})");
  test = TestMeeting::joined(platform, {.meetingId = "my room", .mode = Mode::SIGNALLING_ONLY});
  EXPECT_EQ(upload("eA=="), "nothing");
  EXPECT_TRUE(platform.traces.has("Invalid URL provided!"));
}

TEST_F(FileUploadTest, anAnswerThatIsNoneIsNothing) {
  for (const auto* body : {"", "rubbish", "[]", "{}", R"({"url":5})"}) {
    platform.session->answer(body);
    EXPECT_EQ(upload("eA=="), "nothing") << body;
  }
  platform.session->answer("");
  EXPECT_EQ(fetch("https://files.test/1"), "nothing");
  platform.session->fail("connection refused");
  EXPECT_EQ(upload("eA=="), "nothing");
  EXPECT_EQ(fetch("https://files.test/1"), "nothing");
}

TEST_F(FileUploadTest, isRefusedOutsideOfTheMeeting) {
  const auto before = platform.session->requests.size();
  test.meeting->leave();
  EXPECT_EQ(upload("eA=="), "nothing");
  EXPECT_EQ(fetch("https://files.test/1"), "nothing");
  test.meeting->uploadBase64File("eA==", "t", "a", nullptr);  // whom nobody waits for
  EXPECT_EQ(platform.session->requests.size(), before);
  EXPECT_FALSE(platform.traces.has("Uploading Base64 File"));
}

TEST(Base64Test, padsWhatIsNotWholeGroups) {
  const std::pair<std::string, const char*> rows[] = {{"", ""},
                                                      {"f", "Zg=="},
                                                      {"fo", "Zm8="},
                                                      {"foo", "Zm9v"},
                                                      {std::string("\xFF\x00\xFE", 3), "/wD+"}};
  for (const auto& [bytes, text] : rows) EXPECT_EQ(base64Encoded(bytes), text);
}

}  // namespace
}  // namespace kestrova::test
