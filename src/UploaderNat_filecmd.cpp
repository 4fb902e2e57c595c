// The file task commands: add a known path, hash, upload, stop, and delete saved progress.
#include <boost/filesystem.hpp>

#include "UploaderNat.h"
#include "model/FileData.h"
#include "utils/JsonReader.h"

void UploaderNat::add_file(Json::Value& cmd)
{
    init(cmd);
    std::string path;
    JsonReader(cmd).attr("pathLoc", path);
    if (path.empty() || !boost::filesystem::exists(path))
        return;
    auto f = FileData::build(&m_cfg, &m_tsk);
    f->setPathLoc(path);
    f->setFields(cmd["fields"]);
    sendFiles({f});
}

void UploaderNat::check_file(Json::Value& cmd)
{
    auto f = FileData::build(&m_cfg, &m_tsk);
    // The page's id is taken over as it is, even when empty.
    f->m_id = cmd.get("id", "").asString();
    // A path that is gone or cannot be examined throws: no reply at all.
    f->setPathLoc(cmd.get("pathLoc", "").asString());
    m_tsk.check(f);
}

void UploaderNat::post_file(Json::Value& cmd)
{
    auto f = FileData::build(&m_cfg, &m_tsk);
    f->load_file(cmd);
    m_tsk.post(f);
}

void UploaderNat::stop_file(Json::Value& cmd)
{
    const std::string id = cmd.get("id", "").asString();
    const bool tip = cmd.get("tip", true).asBool();
    m_tsk.stop(id, tip);
}

void UploaderNat::stop_queue(Json::Value&) {}

void UploaderNat::del_file(Json::Value& cmd)
{
    const std::string id = cmd.get("id", "").asString();
    if (id.empty())
        return;
    const auto f = m_tsk.get_cache(id);
    if (!f)
        return;
    boost::system::error_code ec;
    boost::filesystem::remove(f->m_pathCfg, ec);
}
