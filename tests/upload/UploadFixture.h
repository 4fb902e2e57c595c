// The real agent and the reference upload server side by side, and what tests ask of them.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <json/value.h>
#include <json/writer.h>  // prints values in failure messages

#include "AgentProcess.h"
#include "Eventually.h"
#include "PageSession.h"
#include "TempDir.h"
#include "UploadServerProcess.h"

namespace uploadtest {

const char* const kPageKey = "TESTPAGEKEY12345";
const char* const kSessionKey = "Sess-Key-0123456";
const std::set<std::string> kFinals{"post_complete", "post_error", "post_stoped"};

// PKCS#7 length of an encrypted block.
inline long long padded(long long n) { return n - n % 16 + 16; }

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.err();
        agent.setEnv({std::string("UPLOAD_AGENT_PAGE_KEY=") + kPageKey});
        ASSERT_TRUE(agent.start()) << agent.err();
    }

    // The "init" config: the server's address plus the extra members.
    Json::Value config(Json::Value extra = Json::Value(Json::objectValue)) const
    {
        if (!extra.isMember("UrlPost"))
            extra["UrlPost"] = server.url();
        return extra;
    }
    // Encryption settings as a page sends them, with the session key encrypted for transit.
    static Json::Value security(bool encrypt, const std::string& algorithm, bool token = true)
    {
        Json::Value s(Json::objectValue);
        s["encrypt"] = encrypt;
        s["token"] = token;
        s["algorithm"] = algorithm;
        s["key"] = encryptForPage(kSessionKey, kPageKey);
        return s;
    }
    bool openPage(PageSession& page, Json::Value extra = Json::Value(Json::objectValue), AgentProcess* to = nullptr)
    {
        return page.open((to ? to : &agent)->port(), config(std::move(extra)));
    }

    // A fault for this record only.
    bool fault(const std::string& id, Json::Value rule)
    {
        rule["id"] = id;
        return server.setFault(rule);
    }
    bool clearFaults()
    {
        Json::Value v(Json::objectValue);
        v["clear"] = true;
        return server.setFault(v);
    }

    // The block requests the server logged for this record, in arrival order.
    std::vector<Json::Value> requestsOf(const std::string& id)
    {
        std::vector<Json::Value> out;
        const Json::Value report = server.report();
        for (const auto& r : report["requests"])
            if (r["headers"].get("id", "").asString() == id)
                out.push_back(r);
        return out;
    }
    static std::string header(const Json::Value& request, const std::string& name)
    {
        return request["headers"].get(name, "").asString();
    }
    static bool hasHeader(const Json::Value& request, const std::string& name)
    {
        return request["headers"].isMember(name);
    }
    // Waits until the server has logged a request of this record with this 1-based block index.
    bool waitForBlock(const std::string& id, int blockIndex, int timeoutMs = 10000)
    {
        return eventually(
            [&] {
                for (const auto& r : requestsOf(id))
                    if (header(r, "blockIndex") == std::to_string(blockIndex))
                        return true;
                return false;
            },
            timeoutMs);
    }
    std::vector<std::string> blockIndexes(const std::string& id)
    {
        std::vector<std::string> out;
        for (const auto& r : requestsOf(id))
            out.push_back(header(r, "blockIndex"));
        return out;
    }

    // Compressible text whose every line differs, so a misplaced block shows.
    std::string writeLines(const std::string& name, long long size) const
    {
        std::string s;
        s.reserve(static_cast<size_t>(size) + 64);
        for (long long i = 0; static_cast<long long>(s.size()) < size; ++i)
            s += "line " + std::to_string(i) + " of the upload test file\n";
        s.resize(static_cast<size_t>(size));
        return dir.write(name, s);
    }
    bool storedCopyMatches(const std::string& path, const std::string& id) const
    {
        const std::string stored = server.storedFile(id);
        return boost::filesystem::exists(stored) && TempDir::readAll(stored) == TempDir::readAll(path);
    }
    // The progress file's JSON, or null when there is none.
    static Json::Value progressOf(const std::string& path, const std::string& id)
    {
        const std::string p = progressFileOf(path, id);
        if (!boost::filesystem::exists(p))
            return Json::Value();
        return parseJson(TempDir::readAll(p));
    }

    // The first "post_process" of the record that reports lenSvr bytes on the server.
    static std::optional<Json::Value> waitTick(PageSession& page, const std::string& id, long long lenSvr,
                                               int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            if (left <= 0)
                return std::nullopt;
            auto tick = page.waitEvent(id, "post_process", left);
            if (!tick || (*tick)["lenSvr"].asInt64() == lenSvr)
                return tick;
        }
    }

    // Posts and waits for the run's final event.
    Json::Value postAndWait(PageSession& page, const std::string& id, const std::string& path,
                            const Json::Value& extra = Json::Value(Json::objectValue), int timeoutMs = 20000,
                            std::vector<Json::Value>* seen = nullptr)
    {
        page.send(PageSession::postFile(id, path, extra));
        return page.waitFinal(id, kFinals, timeoutMs, seen).value_or(Json::Value());
    }

    TempDir dir;
    UploadServerProcess server{{"--key", kSessionKey, "--quiet"}};
    AgentProcess agent;
};

}  // namespace uploadtest
