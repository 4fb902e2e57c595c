// A progress save slower than the accountant's stop wait: the tick that runs it outlives the
// upload run, and must never write into the finished run (its frame, or its task once freed).
// Under the address sanitizer this binary also watches for writes into returned frames.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <boost/filesystem.hpp>

#include "CapturedSession.h"
#include "Eventually.h"
#include "PageSession.h"
#include "TempDir.h"
#include "UploadServerProcess.h"
#include "component/JsonTool.h"
#include "component/Uploader.h"
#include "model/FileData.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

namespace {

constexpr long long kBlock = 65536;
constexpr int kSaveMs = 2500;  // well over the accountant's one-second stop wait

class SlowSaveFile : public FileData {
public:
    bool saveCfg(std::string& error) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSaveMs));
        return FileData::saveCfg(error);
    }
};

bool finalIn(CapturedSession& s, const std::string& id, const std::string& name)
{
    for (const auto& v : s.sentJson())
        if (v["id"].asString() == id && v["name"].asString() == name)
            return true;
    return false;
}

}  // namespace

TEST(SlowSave, ASaveSlowerThanTheStopWaitNeverWritesIntoAFinishedRun)
{
    UploadServerProcess server({"--quiet"});
    ASSERT_TRUE(server.start());
    TempDir dir;
    CapturedSession session;
    Json::Value init(Json::objectValue);
    init["name"] = "init";
    init["config"]["UrlPost"] = server.url();
    init["config"]["RangeSize"] = std::to_string(kBlock);
    init["config"]["ProcSaveTm"] = 1;
    session.command(JsonTool::toString(init));

    struct Row {
        const char* name;
        bool stop;  // stopped while the save runs, or run to its end
    } const rows[] = {{"completed", false}, {"stopped", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each block is answered late, so the run is still going when the first save starts.
        Json::Value slow(Json::objectValue);
        slow["mode"] = "delay";
        slow["ms"] = 600;
        slow["count"] = 100;
        ASSERT_TRUE(server.setFault(slow));
        const std::string path = dir.writePattern(std::string(row.name) + ".bin", 3 * kBlock);
        const std::string id = newRecordId();
        std::weak_ptr<Uploader> watched;
        {
            auto file = std::make_shared<SlowSaveFile>();
            file->m_cfg = session.nat->configSnapshot();
            file->m_tsk = &session.nat->tasks();
            file->m_id = id;
            file->m_blockSize = static_cast<int32_t>(kBlock);
            file->setPathLoc(path);
            auto task = std::make_shared<Uploader>();
            task->setNat(session.nat);
            task->setConfig(file->m_cfg);
            task->setItem(file);
            task->post();
            watched = task;
            if (row.stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // the first save is under way
                task->stop(true);
            }
        }  // the run alone keeps the task now
        const char* final = row.stop ? "post_stoped" : "post_complete";
        ASSERT_TRUE(eventually([&] { return finalIn(session, id, final); }, 30000));
        // The late save ends, and with it the last hold on the task.
        EXPECT_TRUE(eventually([&] { return watched.expired(); }, kSaveMs * 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (row.stop)
            EXPECT_TRUE(boost::filesystem::exists(progressFileOf(path, id)));
        else
            EXPECT_FALSE(boost::filesystem::exists(progressFileOf(path, id))) << "a late save brought the progress back";
        Json::Value clear(Json::objectValue);
        clear["clear"] = true;
        ASSERT_TRUE(server.setFault(clear));
    }
}
