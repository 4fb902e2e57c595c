// One text from a page through a fresh session's dispatcher, with every frame the session
// sends kept in memory. Fails when a frame is not a JSON object naming its event.
//
// Commands that would start a hash or upload task, open a dialog or read the clipboard are
// read as their handlers read them but start nothing: they need a network, a desktop or
// unbounded disk time, and the input may name any path on the machine. Paths in the seeds are
// relative to the workspace, which holds a small file and a folder.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <json/value.h>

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
        FileData::build(&nat.config(), &nat.tasks())->load_file(cmd);
    } else if (name == "check_file") {
        FileData::build(&nat.config(), &nat.tasks())->setPathLoc(cmd.get("pathLoc", "").asString());
    } else if (name == "post_folder") {
        FolderData::build(&nat.config(), &nat.tasks())->load(cmd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::enterWorkspace(argc, argv);
    fuzzsupport::writeFixture("a.bin", 3000, 1600000000);
    fuzzsupport::writeFixture("d/e/f.txt", 10, 1600000000);
    fuzzsupport::silenceStreams();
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
