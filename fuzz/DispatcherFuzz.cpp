// One text from a page through a fresh session's dispatcher, with every frame the session
// sends kept in memory. Fails when a frame is not a JSON object naming its event.
//
// Commands that would start a hash or upload task, open a dialog or read the clipboard are
// read as their handlers read them but start nothing: they need a network, a desktop or
// unbounded disk time, and the input may name any path on the machine. Paths in the seeds are
// relative to the workspace, which holds a small file and a folder.
//
// An "update_childs" is the exception: it runs for real against the reference upload server
// (a child process for the whole run), between a scan of the workspace's folder and a "post_folder" with several
// workers, so that any children's fields the fuzzer finds are uploaded. Elements whose "id" is
// "f0", "f1", ... name the scanned files in row order. The run must end with an event.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FuzzWorkspace.h"
#include "UploaderNat.h"
#include "component/JsonTool.h"
#include "model/FileData.h"
#include "model/FolderData.h"

namespace {

void checkFrame(const std::string& text)
{
    Json::Value v;
    if (!JsonTool::loadText(text, v) || !v.isObject() || !v["name"].isString())
        std::abort();
}

// What the skipped handlers do before their task would start.
void readOnly(UploaderNat& nat, const std::string& name, Json::Value& cmd)
{
    if (name == "post_file") {
        FileData::build(nat.configSnapshot(), &nat.tasks())->load_file(cmd);
    } else if (name == "check_file") {
        FileData::build(nat.configSnapshot(), &nat.tasks())->setPathLoc(cmd.get("pathLoc", "").asString());
    } else if (name == "post_folder") {
        FolderData::build(nat.configSnapshot(), &nat.tasks())->load(cmd);
    }
}

// The reference upload server, a child process for the whole run.
int g_serverPort = 0;
pid_t g_serverPid = -1;

void stopServer()
{
    if (g_serverPid > 0) {
        ::kill(g_serverPid, SIGTERM);
        ::waitpid(g_serverPid, nullptr, 0);
    }
}

extern "C" char** environ;

void startServer()
{
    int out[2];
    if (::pipe(out) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Checked, not written: the disk stays small however long the run.
    const char* const args[] = {UPLOAD_SERVER_BIN, "--port", "0", "--store", "server-store", "--quiet",
                                "--discard", "--threads", "2", nullptr};
    if (posix_spawn(&g_serverPid, UPLOAD_SERVER_BIN, &actions, nullptr, const_cast<char* const*>(args), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::atexit(stopServer);
    // "listening on 127.0.0.1:PORT"
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    g_serverPort = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    if (g_serverPort <= 0)
        std::abort();
}

// The frames a session sent, for a scenario to wait on.
class Frames {
public:
    void add(const std::string& text)
    {
        checkFrame(text);
        Json::Value v;
        JsonTool::loadText(text, v);
        std::lock_guard<std::mutex> lock(m_mt);
        m_frames.push_back(v);
        m_cv.notify_all();
    }
    // The first frame from index `from` on with one of these names (and this id, unless empty).
    Json::Value waitFor(const std::set<std::string>& names, const std::string& id, size_t from, int ms)
    {
        std::unique_lock<std::mutex> lock(m_mt);
        Json::Value found;
        m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (size_t i = from; i < m_frames.size(); ++i)
                if (names.count(m_frames[i]["name"].asString()) && (id.empty() || m_frames[i]["id"].asString() == id)) {
                    found = m_frames[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_frames.size();
    }

private:
    std::mutex m_mt;
    std::condition_variable m_cv;
    std::vector<Json::Value> m_frames;
};

// add_folder, scan_folder, the input as update_childs, post_folder; every step must answer.
void folderScenario(Json::Value cmd)
{
    auto frames = std::make_shared<Frames>();
    auto nat = std::make_shared<UploaderNat>();
    nat->setTransport([frames](std::string frame) { frames->add(frame); }, nullptr);
    nat->tasks().setNat(nat);
    const auto send = [&nat](const Json::Value& v) {
        std::string text = JsonTool::toString(v);
        nat->handle_json(text);
    };
    Json::Value init(Json::objectValue);
    init["name"] = "init";
    init["config"]["UrlPost"] = "http://127.0.0.1:" + std::to_string(g_serverPort) + "/upload";
    init["config"]["RangeSize"] = "4096";
    init["config"]["FolderThread"] = 3;
    send(init);

    Json::Value add(Json::objectValue);
    add["name"] = "add_folder";
    add["pathLoc"] = "d";
    send(add);
    const Json::Value added = frames->waitFor({"open_folders"}, "", 0, 5000);
    if (added.isNull())
        std::abort();
    const std::string id = added["folders"][0]["id"].asString();
    Json::Value scan(Json::objectValue);
    scan["name"] = "scan_folder";
    scan["id"] = id;
    send(scan);
    const Json::Value scanned = frames->waitFor({"scan_complete", "post_error"}, id, 0, 5000);
    if (scanned["name"].asString() != "scan_complete")
        std::abort();

    cmd["id"] = id;
    if (cmd["files"].isArray()) {
        for (Json::Value& item : cmd["files"]) {
            if (!item.isObject() || !item["id"].isString())
                continue;
            const std::string name = item["id"].asString();
            const Json::Value& files = scanned["files"];
            if (name.size() == 2 && name[0] == 'f' && name[1] >= '0' && name[1] <= '9' &&
                static_cast<Json::ArrayIndex>(name[1] - '0') < files.size())
                item["id"] = files[static_cast<Json::ArrayIndex>(name[1] - '0')]["id"];
        }
    }
    size_t mark = frames->size();
    send(cmd);
    if (frames->waitFor({"update_childs_complete", "post_error"}, id, mark, 5000).isNull())
        std::abort();  // the page would wait forever

    Json::Value post(Json::objectValue);
    post["name"] = "post_folder";
    post["id"] = id;
    post["pathLoc"] = "d";
    mark = frames->size();
    send(post);
    if (frames->waitFor({"post_complete", "post_error", "post_stoped"}, id, mark, 8000).isNull())
        std::abort();
    nat->exit();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::enterWorkspace(argc, argv);
    fuzzsupport::writeFixture("a.bin", 3000, 1600000000);
    fuzzsupport::writeFixture("d/e/f.txt", 10, 1600000000);
    fuzzsupport::writeFixture("d/g.bin", 9000, 1600000000);
    fuzzsupport::writeFixture("d/h.txt", 0, 1600000000);
    fuzzsupport::silenceStreams();
    startServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::set<std::string> startsWork = {"post_file", "check_file", "post_folder",
                                                     "open_files", "open_folders", "paste_files"};
    const std::string text(reinterpret_cast<const char*>(data), size);

    auto nat = std::make_shared<UploaderNat>();
    nat->setTransport([](std::string frame) { checkFrame(frame); }, nullptr);
    nat->tasks().setNat(nat);

    Json::Value root;
    if (JsonTool::loadText(text, root) && root.isObject() && root["name"].isString() &&
        root["name"].asString() == "update_childs") {
        nat->exit();
        folderScenario(root);
        return 0;
    }
    if (JsonTool::loadText(text, root) && root.isObject() && root["name"].isString() &&
        startsWork.count(root["name"].asString())) {
        try {
            readOnly(*nat, root["name"].asString(), root);
        } catch (const std::exception&) {
            // The dispatcher reports a handler's exception the same way.
        }
    } else {
        nat->handle_json(text);
    }
    nat->exit();
    return 0;
}
