// The command session without a network: texts in, exact frames out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "CapturedSession.h"

TEST(UploaderNat, IgnoresWhatIsNotACommand)
{
    CapturedSession s;
    // Covers text that is not JSON, JSON that is not an object, objects without a usable name,
    // names not taken as commands, and bytes that are not UTF-8: each must send nothing and leave
    // the session unused.
    for (const char* text : {"garbage", "", "{", "[1,2,3]", "42", "null", R"({"id":"x"})",
                             R"({"name":"cancel_file"})", R"({"name":"post_queue"})", R"({"name":{"a":1}})",
                             R"({"name":[1]})", R"({"name":12})", "\xff\xfe{}"}) {
        SCOPED_TRACE(text);
        s.nat->handle_json(std::string(text));
    }
    EXPECT_TRUE(s.sent().empty());
    EXPECT_FALSE(s.nat->inited());
}

TEST(UploaderNat, DeeplyNestedInputIsRejectedNotFatal)
{
    CapturedSession s;
    // A hundred thousand brackets each way: the parse has to give up on the depth and return, so
    // passing means the process survived and nothing went out.
    s.nat->handle_json(std::string(100000, '[') + std::string(100000, ']'));
    s.nat->handle_json("{\"name\":\"x\",\"a\":" + std::string(50000, '[') + "}");
    EXPECT_TRUE(s.sent().empty());
}

TEST(UploaderNat, KnownCommandMarksSessionUsed)
{
    CapturedSession s;
    s.nat->handle_json(std::string(R"({"name":"stop_queue"})"));
    EXPECT_TRUE(s.nat->inited());
}

TEST(UploaderNat, EventsAreCompactSortedAndEndWithLineFeed)
{
    CapturedSession s;
    // Keys go in out of order, with an empty string, a mixed array and a path that is not ASCII.
    Json::Value v(Json::objectValue);
    v["name"] = "post_error";
    v["value"] = 11;
    v["msg"] = "";
    v["id"] = "abc";
    v["list"] = Json::Value(Json::arrayValue);
    v["list"].append(1);
    v["list"].append("x");
    v["path"] = "/tmp/文件";
    s.nat->sendJson(v);
    ASSERT_EQ(s.sent().size(), 1u);
    EXPECT_EQ(s.sent()[0], "{\"id\":\"abc\",\"list\":[1,\"x\"],\"msg\":\"\",\"name\":\"post_error\","
                           "\"path\":\"/tmp/\\u6587\\u4ef6\",\"value\":11}\n");
}

TEST(UploaderNat, ConcurrentSendsStayWholeFrames)
{
    CapturedSession s;
    auto sender = [&s](const char* name) {
        for (int i = 0; i < 500; ++i) {
            Json::Value v(Json::objectValue);
            v["name"] = name;
            v["i"] = i;
            s.nat->sendJson(v);
        }
    };
    std::thread a(sender, "a"), b(sender, "b");
    a.join();
    b.join();
    const auto frames = s.sent();
    ASSERT_EQ(frames.size(), 1000u);
    for (const auto& f : frames) {
        // A brace at the front and a brace with a line feed at the end show no other sender's
        // bytes were cut into the frame.
        ASSERT_EQ(f.front(), '{');
        ASSERT_EQ(f.substr(f.size() - 2), "}\n");
    }
}

TEST(UploaderNat, ClearingTheTransportWaitsForASendUnderWayAndLaterSendsGoNowhere)
{
    // The server clears a session's transport before it goes away; a task may still be sending.
    auto nat = std::make_shared<UploaderNat>();
    std::atomic<int> calls{0};
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    nat->setTransport(
        [&](std::string) {
            // Only the first call blocks, first telling the test it has entered and then waiting
            // for the release.
            if (calls++ == 0) {
                entered.set_value();
                released.wait();
            }
        },
        nullptr);
    std::thread sender([&] { nat->send_msg(std::string("under way")); });
    entered.get_future().wait();

    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        nat->setTransport(nullptr, nullptr);
        cleared = true;
    });
    // If setTransport did not wait for the send inside the transport, the clearer would set the
    // flag within this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(cleared) << "the transport was cleared while a send was inside it";
    release.set_value();
    clearer.join();
    sender.join();
    EXPECT_TRUE(cleared);

    // The transport is cleared, so this send reaches no callback and the count stays at one.
    nat->send_msg(std::string("after"));
    EXPECT_EQ(calls, 1);
    nat->exit();
}
